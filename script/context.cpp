// The script context: creation and teardown, time budgets and deadlines,
// halting, the interrupt handler with its main-loop pump, the microtask
// drain, the entry protocol and the promise-rejection report.
#include <math.h>
#include <string.h>

#include "script/script_internal.h"
#include "style/kx_style.h"

// Every live context (borrowed), added by kx_js_new and removed by
// kx_js_free. Process-wide because a node's free hook (kx_node.on_free)
// gets only the node and must find the context that pins its wrapper or
// keeps it detached (kx_js_owner_of_node); everything else a context owns
// hangs off the context. Safe with several pages: a context only ever
// holds its own page's nodes, so the lookup finds the one page a node
// belongs to. Contexts are made, used and freed on the thread that owns
// the pages; no lock.
GPtrArray *g_js_live = NULL;
// The DOM bindings' table of functions: installed once per process by the
// bindings before the first context is made, then only read (same thread).
static const kx_js_bindings *g_bindings = NULL;
static const kx_js_webapi *g_webapi = NULL;

enum : int64_t {
  HARD_LIMIT_US = 60 * G_USEC_PER_SEC,
  PUMP_INTERVAL_US = 100001,
};
enum { PUMP_ITERATIONS = 8, DRAIN_MAX_JOBS = 100000, TEARDOWN_JOB_PASSES = 4 };

static int64_t now_us(void) {
  return g_get_monotonic_time();
}

// The per-entry time budget in microseconds: the configured value, 5000 ms
// when it is below 1, at most 60000 ms.
static int64_t budget_us(void) {
  int32_t ms = kx_config_get()->js_eval_budget_ms;
  uint32_t budget = ms < 1 ? 5000u : (uint32_t)ms;
  if (budget > 60000u) budget = 60000u;
  return (int64_t)budget * 1000;
}

int64_t js_budget_us(void) {
  return budget_us();
}

static size_t memory_cap_bytes(void) {
  int32_t mb = kx_config_get()->js_memory_cap_mb;
  if (mb < 1) mb = 2048;
  return (size_t)((uint64_t)mb * 1024u * 1024u);
}

kx_js *kx_js_from_context(JSContext *ctx) {
  return ctx ? (kx_js *)JS_GetContextOpaque(ctx) : NULL;
}

// ---------------------------------------------------------------------------
// Depth of host calls and deferred freeing
// ---------------------------------------------------------------------------

static void js_free_now(kx_js *js);

void js_depth_enter(kx_js *js) {
  // Runtimes run nested inside other runtimes' main-loop pumps, each deeper
  // in the stack than where it was made: measure the stack limit from here.
  // While the host is inside the engine, the tick has the interrupt
  // handler called every few milliseconds. Its main-loop pump counts from
  // here: a call shorter than the pump interval never pumps, so input that
  // comes meanwhile waits for it instead of meeting a refusing context.
  if (js->entry_depth++ == 0) {
    JS_UpdateStackTop(js->runtime);
    js->last_pump = now_us();
    js_tick_start(js);
  }
}

static gboolean free_closing(gpointer data) {
  kx_js *js = (kx_js *)data;
  js->free_source = 0;
  js_free_now(js);
  return G_SOURCE_REMOVE;
}

// A closing context is freed only once nothing of it runs any more: natives
// up the stack (the one that ran the nested main loop, the host call that
// entered the engine) still hold its runtime's values and read its record
// as they unwind. Answers 0 once the context is closing.
int js_depth_leave(kx_js *js) {
  if (--js->entry_depth == 0) js_tick_stop(js);
  if (js->entry_depth > 0 || !js->closing) return !js->closing;
  if (!js->free_source) js->free_source = g_idle_add(free_closing, js);
  return 0;
}

// A context freed while its code runs lets go of the page at once: the
// shell frees the document, layout and style next, and the script still
// unwinding must find none of them, nor call back into the closed tab.
static void detach_page(kx_js *js) {
  js->log_cb = NULL;
  js->mutated_cb = NULL;
  js->navigate_cb = NULL;
  js->scroll_to_cb = NULL;
  js->form_submit_cb = NULL;
  js->soft_nav_cb = NULL;
  js->repaint_cb = NULL;
  js->layout_flush_cb = NULL;
  js->style_flush_cb = NULL;
  js->clipboard_write_cb = NULL;
  js->frame_request_cb = NULL;
  js->scroll_view_cb = NULL;
  js->document_root = NULL;
  js->current_script = NULL;
  js->style_table = NULL;
  js->style_env = NULL;
  js->layout_root = NULL;
  js->image_cache = NULL;
  js->csp = NULL;
  js->fetch_cancellable = NULL;
  if (js->box_cache) g_hash_table_remove_all(js->box_cache);
  if (js->run_cache) g_hash_table_remove_all(js->run_cache);
  js->box_cache_root = NULL;
  js->box_search_root = NULL;
  js->box_search_count = 0;
  js->dom_generation++;
}

// ---------------------------------------------------------------------------
// Deadlines and the interrupt handler
// ---------------------------------------------------------------------------

static void deadlines_enter(kx_js *js, kx_js_entry *entry) {
  int64_t now = now_us();
  entry->saved_deadline = js->budget_deadline;
  entry->outermost = js->budget_deadline == 0;
  if (entry->outermost) js->hard_deadline = now + HARD_LIMIT_US;
  int64_t deadline = now + budget_us();
  if (js->budget_deadline == 0 || deadline < js->budget_deadline) js->budget_deadline = deadline;
}

static void deadlines_leave(kx_js *js, const kx_js_entry *entry) {
  js->budget_deadline = entry->saved_deadline;
  if (entry->outermost) js->hard_deadline = 0;
}

static int kx_js_interrupt_cb(JSRuntime *rt, void *opaque) {
  (void)rt;
  kx_js *js = (kx_js *)opaque;
  if (!js) return 0;
  if (js->halted || js->closing) return 1;
  int64_t now = now_us();
  if (js->hard_deadline && now > js->hard_deadline) {
    js->halted = 1;
    g_warning("[js] monitor: page JavaScript ran longer than %d s — halting it", 60);
    return 1;
  }
  if (!js->in_pump && now - js->last_pump >= PUMP_INTERVAL_US) {
    // Keep the window answering (redraws, queued input) during a long
    // script; every entry of this context refuses while the pump runs.
    js->last_pump = now;
    js->in_pump = 1;
    GMainContext *main_context = g_main_context_default();
    for (int i = 0; i < PUMP_ITERATIONS; i++) {
      if (!g_main_context_pending(main_context)) break;
      g_main_context_iteration(main_context, FALSE);
    }
    js->in_pump = 0;
    if (js->halted || js->closing) return 1;
  }
  return js->budget_deadline && now > js->budget_deadline;
}

// ---------------------------------------------------------------------------
// Exception text
// ---------------------------------------------------------------------------


char *kx_js_exception_text(JSContext *ctx, JSValueConst exception, int with_stack) {
  if (!ctx) return g_strdup("(no message)");
  GString *out = g_string_new(NULL);
  // The engine's interrupt error (a deadline ended the code) is written
  // without running script: the deadline has passed, so the interrupt tick
  // would end any script run here too, the error's toString among them.
  const char *text = NULL;
  if (JS_IsUncatchableError(exception)) {
    JSValue message = JS_GetPropertyStr(ctx, exception, "message");
    const char *m = JS_IsString(message) ? JS_ToCString(ctx, message) : NULL;
    g_string_append_printf(out, "InternalError: %s", m ? m : "interrupted");
    if (m) JS_FreeCString(ctx, m);
    JS_FreeValue(ctx, message);
    if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  } else {
    text = JS_ToCString(ctx, exception);
  }
  if (text) {
    g_string_append(out, text);
    JS_FreeCString(ctx, text);
  } else if (out->len == 0) {
    kx_js_clear_exception(ctx);
  }
  if (out->len == 0) g_string_append(out, "(no message)");
  if (with_stack && JS_IsObject(exception)) {
    JSValue stack = JS_GetPropertyStr(ctx, exception, "stack");
    if (JS_IsException(stack)) {
      kx_js_clear_exception(ctx);
    } else if (JS_IsString(stack)) {
      const char *s = JS_ToCString(ctx, stack);
      if (s && *s) g_string_append_printf(out, "\n%s", s);
      if (s) JS_FreeCString(ctx, s);
    }
    JS_FreeValue(ctx, stack);
  }
  return g_string_free(out, FALSE);
}

static void log_line(kx_js *js, const char *line) {
  if (js->log_cb) js->log_cb(line, js->log_ud);
}

void kx_js_logf(kx_js *js, const char *format, ...) {
  if (!js || !js->log_cb) return;
  va_list args;
  va_start(args, format);
  char *line = g_strdup_vprintf(format, args);
  va_end(args);
  js->log_cb(line, js->log_ud);
  g_free(line);
}

// ---------------------------------------------------------------------------
// Promise rejections
// ---------------------------------------------------------------------------
// The engine reports a rejection at the moment it happens, before the page
// had a chance to attach a handler (`Promise.reject(x).catch(f)` attaches it
// one statement later). Rejections are therefore kept pending, dropped when
// a handler arrives, and reported only when a drain has emptied the job
// queue and they are still unhandled.

static void rejection_free(kx_js *js, kx_js_rejection *r) {
  JS_FreeValueRT(js->runtime, r->promise);
  JS_FreeValueRT(js->runtime, r->reason);
  g_free(r);
}

static void kx_js_promise_rejection_tracker(JSContext *ctx, JSValueConst promise,
                                            JSValueConst reason, bool is_handled,
                                            void *opaque) {
  (void)opaque;
  kx_js *js = kx_js_from_context(ctx);
  if (!js || !js->pending_rejections) return;
  if (!is_handled) {
    kx_js_rejection *r = g_new0(kx_js_rejection, 1);
    r->promise = JS_DupValue(ctx, promise);
    r->reason = JS_DupValue(ctx, reason);
    g_ptr_array_add(js->pending_rejections, r);
    return;
  }
  for (guint i = 0; i < js->pending_rejections->len; i++) {
    kx_js_rejection *r = (kx_js_rejection *)g_ptr_array_index(js->pending_rejections, i);
    if (JS_VALUE_GET_PTR(r->promise) == JS_VALUE_GET_PTR(promise)) {
      g_ptr_array_remove_index(js->pending_rejections, i);
      rejection_free(js, r);
      return;
    }
  }
}

static void report_rejection(kx_js *js, JSValueConst reason) {
  static const char prefix[] = "[unhandled rejection] ";
  JSContext *ctx = js->context;
  if (JS_IsObject(reason) && !JS_IsFunction(ctx, reason)) {
    kx_js_emit(js, prefix, ctx, 1, (JSValueConst *)&reason);
    if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
    return;
  }
  const char *text = JS_ToCString(ctx, reason);
  char *line = g_strconcat(prefix, text ? text : "", NULL);
  if (text)
    JS_FreeCString(ctx, text);
  else
    kx_js_clear_exception(ctx);
  log_line(js, line);
  g_free(line);
}

// Reports (and forgets) the rejections still without a handler.
static void report_rejections(kx_js *js) {
  if (!js->pending_rejections || js->pending_rejections->len == 0) return;
  GPtrArray *taken = js->pending_rejections;
  js->pending_rejections = g_ptr_array_new();
  for (guint i = 0; i < taken->len; i++) {
    kx_js_rejection *r = (kx_js_rejection *)g_ptr_array_index(taken, i);
    if (js->log_cb && !js->closing) report_rejection(js, r->reason);
    rejection_free(js, r);
  }
  g_ptr_array_free(taken, TRUE);
}

static void free_rejections(kx_js *js) {
  if (!js->pending_rejections) return;
  for (guint i = 0; i < js->pending_rejections->len; i++)
    rejection_free(js, (kx_js_rejection *)g_ptr_array_index(js->pending_rejections, i));
  g_ptr_array_set_size(js->pending_rejections, 0);
}

// ---------------------------------------------------------------------------
// Microtasks and the entry protocol
// ---------------------------------------------------------------------------

static void report_job_exception(kx_js *js, JSContext *job_ctx) {
  if (!job_ctx) {
    log_line(js, "[error] microtask threw");
    return;
  }
  JSValue exception = JS_GetException(job_ctx);
  if (js->log_cb) {
    char *text = kx_js_exception_text(job_ctx, exception, 1);
    char *line = g_strdup_printf("[error] microtask threw: %s", text);
    log_line(js, line);
    g_free(line);
    g_free(text);
  }
  JS_FreeValue(job_ctx, exception);
}

void kx_drain_microtasks(kx_js *js) {
  if (!js || js->halted || js->in_pump || js->closing) return;
  js_depth_enter(js);
  kx_js_entry entry;
  deadlines_enter(js, &entry);
  int ran = 0;
  for (;;) {
    if (ran >= DRAIN_MAX_JOBS) break;
    if (js->budget_deadline && now_us() > js->budget_deadline) break;
    JSContext *job_ctx = NULL;
    int result = JS_ExecutePendingJob(js->runtime, &job_ctx);
    if (result == 0) break;
    ran++;
    if (result < 0) {
      // A job that throws ends this drain; the rest run at the next one.
      report_job_exception(js, job_ctx);
      break;
    }
  }
  deadlines_leave(js, &entry);
  if (ran >= DRAIN_MAX_JOBS) log_line(js, "[warning] microtask drain hit safety limit");
  if (!JS_IsJobPending(js->runtime)) report_rejections(js);
  js_depth_leave(js);
}

int kx_js_entry_begin(kx_js *js, kx_js_entry *entry) {
  if (!js || !entry || js->halted || js->in_pump || js->closing) return 0;
  js_depth_enter(js);
  deadlines_enter(js, entry);
  return 1;
}

int kx_js_entry_end(kx_js *js, kx_js_entry *entry) {
  if (!js || !entry) return 0;
  kx_drain_microtasks(js);
  if (js->dom_mutated) {
    js->dom_mutated = 0;
    if (js->mutated_cb && !js->closing) js->mutated_cb(js->mutated_ud);
  }
  js_storage_arm_write_behind(js);
  deadlines_leave(js, entry);
  return js_depth_leave(js);
}

// ---------------------------------------------------------------------------
// Creation and teardown
// ---------------------------------------------------------------------------

kx_js *kx_js_new(kx_js_log_cb log_cb, void *log_ud, kx_js_mutated_cb mutated_cb,
                 void *mutated_ud, kx_js_navigate_cb navigate_cb, void *navigate_ud) {
  kx_js *js = g_new0(kx_js, 1);
  js->creation_time = now_us();
  js->time_origin = (double)g_get_real_time() / 1000.0;

  js->runtime = JS_NewRuntime();
  if (!js->runtime) {
    g_free(js);
    return NULL;
  }
  JS_SetRuntimeOpaque(js->runtime, js);
  JS_SetInterruptHandler(js->runtime, kx_js_interrupt_cb, js);
  JS_SetMemoryLimit(js->runtime, memory_cap_bytes());
  JS_SetHostPromiseRejectionTracker(js->runtime, kx_js_promise_rejection_tracker, NULL);
  js_mutations_class_define();
  if (!js_classes_register(js->runtime)) {
    JS_FreeRuntime(js->runtime);
    g_free(js);
    return NULL;
  }
  js->context = JS_NewContext(js->runtime);
  if (!js->context) {
    JS_FreeRuntime(js->runtime);
    g_free(js);
    return NULL;
  }
  JS_SetContextOpaque(js->context, js);
  // import() of any script (a classic one too, before the page's first
  // module) loads modules through the page's loader.
  js_install_module_hooks(js);

  js->log_cb = log_cb;
  js->log_ud = log_ud;
  js->mutated_cb = mutated_cb;
  js->mutated_ud = mutated_ud;
  js->navigate_cb = navigate_cb;
  js->navigate_ud = navigate_ud;
  js->history_state = JS_NULL;
  js->history_length = 1;

  js->detached = g_hash_table_new(g_direct_hash, g_direct_equal);
  js->wrapper_pins = g_hash_table_new(g_direct_hash, g_direct_equal);
  js->pending_rejections = g_ptr_array_new();
  js->node_hook_id = kx_node_free_hook_add(js_node_freed, js);

  if (!g_js_live) g_js_live = g_ptr_array_new();
  g_ptr_array_add(g_js_live, js);

  js_depth_enter(js);
  js_console_install(js, js->context);
  if (g_bindings && g_bindings->install) g_bindings->install(js, js->context);
  js_global_install(js, js->context);
  // Built-in set-up code never reports to the page.
  if (JS_HasException(js->context)) kx_js_clear_exception(js->context);
  js_depth_leave(js);

  return js;
}

// Releases the query cache's answers and the node-list prototypes.
static void js_query_cache_teardown(kx_js *js) {
  for (kx_qcache_slot &slot : js->query_cache) {
    if (slot.in_use) {
      JS_FreeValueRT(js->runtime, slot.value);
      g_free(slot.key);
    }
    slot = kx_qcache_slot{};
  }
  js->query_cache_next = 0;
  for (JSValue &proto : js->list_protos) {
    JS_FreeValueRT(js->runtime, proto);
    proto = JS_UNDEFINED;
  }
}

static void js_free_now(kx_js *js) {
  kx_storage_flush(js);
  g_free(js->document_url);
  g_free(js->referrer);
  js->document_url = NULL;
  js->referrer = NULL;
  JS_FreeValueRT(js->runtime, js->history_state);
  js->history_state = JS_NULL;

  js_console_free(js);
  js_timers_teardown(js);
  js_install_teardown(js);
  js_listeners_teardown(js);
  js_webapi_table_teardown(js);
  js_graphics_table_teardown(js);
  js_wrappers_teardown(js);
  js_win_teardown(js);
  js_focus_teardown(js);
  free_rejections(js);

  // Let pending promise reactions run (or fail) so they release what they
  // hold; exceptions are discarded.
  for (int pass = 0; pass < TEARDOWN_JOB_PASSES; pass++) {
    for (;;) {
      JSContext *job_ctx = NULL;
      int result = JS_ExecutePendingJob(js->runtime, &job_ctx);
      if (result == 0) break;
      if (result < 0) {
        if (job_ctx) kx_js_clear_exception(job_ctx);
        break;
      }
    }
  }
  free_rejections(js);
  js_query_cache_teardown(js);
  g_ptr_array_free(js->pending_rejections, TRUE);
  js->pending_rejections = NULL;
  js_storage_teardown(js);

  kx_node_free_hook_remove(js->node_hook_id);
  if (g_js_live) g_ptr_array_remove_fast(g_js_live, js);
  js_keys_teardown(js);
  // Balanced host calls stopped the tick already; the thread must never
  // reach a freed engine context.
  js_tick_stop(js);
  JS_FreeContext(js->context);
  JS_FreeRuntime(js->runtime);
  g_free(js);
}

void kx_js_free(kx_js *js) {
  if (!js) return;
  if (js->closing) return;
  if (js->entry_depth > 0) {
    // Called while this context's own code runs (a callback, the pump, a
    // native's nested main loop): stop its scripts, let go of the page and
    // free it after the outermost host call has returned.
    js->closing = 1;
    js->halted = 1;
    detach_page(js);
    return;
  }
  js_free_now(js);
}

// ---------------------------------------------------------------------------
// Setters and accessors
// ---------------------------------------------------------------------------

void kx_js_set_csp(kx_js *js, const kx_csp_policy *policy) {
  if (js) js->csp = policy;
}

void kx_js_set_fetch_cancellable(kx_js *js, GCancellable *cancellable) {
  if (js) js->fetch_cancellable = cancellable;
}

void kx_js_set_scroll_to_cb(kx_js *js, kx_js_scroll_to_cb cb, void *ud) {
  if (!js) return;
  js->scroll_to_cb = cb;
  js->scroll_to_ud = ud;
}

void kx_js_set_form_submit_cb(kx_js *js, kx_js_form_submit_cb cb, void *ud) {
  if (!js) return;
  js->form_submit_cb = cb;
  js->form_submit_ud = ud;
}

void kx_js_set_soft_nav_cb(kx_js *js, kx_js_soft_nav_cb cb, void *ud) {
  if (!js) return;
  js->soft_nav_cb = cb;
  js->soft_nav_ud = ud;
}

void kx_js_set_repaint_cb(kx_js *js, kx_js_repaint_cb cb, void *ud) {
  if (!js) return;
  js->repaint_cb = cb;
  js->repaint_ud = ud;
}

void kx_js_set_frame_request_cb(kx_js *js, kx_js_frame_request_cb cb, void *ud) {
  if (!js) return;
  js->frame_request_cb = cb;
  js->frame_request_ud = ud;
}

void kx_js_set_scroll_view_cb(kx_js *js, kx_js_scroll_view_cb cb, void *ud) {
  if (!js) return;
  js->scroll_view_cb = cb;
  js->scroll_view_ud = ud;
}

void kx_js_set_view_scroll(kx_js *js, double x, double y) {
  if (!js || !js->context || js->halted || js->closing) return;
  if (!isfinite(x)) x = 0;
  if (!isfinite(y)) y = 0;
  // Defined, not assigned: a setter the page put there is not called.
  JSValue global = JS_GetGlobalObject(js->context);
  static const char *const xs[] = {"scrollX", "pageXOffset"};
  static const char *const ys[] = {"scrollY", "pageYOffset"};
  for (const char *name : xs)
    JS_DefinePropertyValueStr(js->context, global, name, JS_NewFloat64(js->context, x),
                              JS_PROP_C_W_E);
  for (const char *name : ys)
    JS_DefinePropertyValueStr(js->context, global, name, JS_NewFloat64(js->context, y),
                              JS_PROP_C_W_E);
  JS_FreeValue(js->context, global);
}

void kx_js_set_clipboard_write_cb(kx_js *js, kx_js_clipboard_write_cb cb, void *ud) {
  if (!js) return;
  js->clipboard_write_cb = cb;
  js->clipboard_write_ud = ud;
}

void kx_js_set_layout_flush_cb(kx_js *js, kx_js_layout_flush_cb cb, void *ud) {
  if (!js) return;
  js->layout_flush_cb = cb;
  js->layout_flush_ud = ud;
}

void kx_js_set_style_flush_cb(kx_js *js, kx_js_layout_flush_cb cb, void *ud) {
  if (!js) return;
  js->style_flush_cb = cb;
  js->style_flush_ud = ud;
}

void kx_js_set_image_cache(kx_js *js, kx_image_cache *cache) {
  if (js) js->image_cache = cache;
}

void kx_js_set_style_env(kx_js *context, kx_style_env *env) {
  if (context) context->style_env = env;
}

kx_style_env *kx_js_style_env(kx_js *context) { return context ? context->style_env : NULL; }

void kx_js_set_style_table(kx_js *context, GHashTable *styles) {
  if (context) context->style_table = styles;
}

void kx_js_halt(kx_js *js) {
  if (js) js->halted = 1;
}

int kx_js_is_halted(kx_js *js) {
  return js && js->halted ? 1 : 0;
}

static int has_items(const GPtrArray *a) { return a && a->len > 0; }
static int has_entries(GHashTable *t) { return t && g_hash_table_size(t) > 0; }

int kx_js_waits_for_nothing(const kx_js *js) {
  if (!js) return 1;
  return !kx_js_timed_work_pending(js) && !has_items(js->fetches) && !has_items(js->xhr_sends) &&
         !has_items(js->websockets) && !has_items(js->file_reads) &&
         !has_items(js->signal_timers) && !has_items(js->inserted_scripts) &&
         !js->inserted_source && !js->idb_task_source && !has_entries(js->idb_txns) &&
         !has_entries(js->image_loads) && !has_items(js->iframe_queue);
}

int kx_js_timed_work_pending(const kx_js *js) {
  if (!js) return 0;
  return has_entries(js->timers) || (js->raf_queue && js->raf_queue->len > 0);
}

uint64_t kx_js_dom_generation(const kx_js *js) { return js ? js->dom_generation : 0; }

kx_box *kx_js_layout_root(const kx_js *js) { return js ? js->layout_root : NULL; }

int kx_js_has_detached(const kx_js *js) { return js && has_entries(js->detached); }

const char *kx_js_current_url(kx_js *js) {
  return js && js->document_url ? js->document_url : "";
}

int kx_js_consume_mutated(kx_js *js) {
  if (!js) return 0;
  int was = js->dom_mutated ? 1 : 0;
  js->dom_mutated = 0;
  return was;
}

const char *kx_js_engine_name(void) {
  return "QuickJS (bytecode)";
}

char *kx_js_eval_source(kx_js *js, const char *source, const char *name) {
  if (!js || !source || js->halted || js->in_pump || js->closing) return NULL;
  js_depth_enter(js);
  JSContext *ctx = js->context;
  // A fresh budget for this evaluation; an outer entry's deadline comes
  // back afterwards (a console evaluation may run inside a callback).
  int64_t saved_deadline = js->budget_deadline;
  js->budget_deadline = now_us() + budget_us();
  JSValue result =
      JS_Eval(ctx, source, strlen(source), name ? name : "console", JS_EVAL_TYPE_GLOBAL);
  js->budget_deadline = saved_deadline;

  char *out;
  if (JS_IsException(result)) {
    JSValue exception = JS_GetException(ctx);
    char *text = kx_js_exception_text(ctx, exception, 0);
    out = g_strconcat("error: ", text, NULL);
    g_free(text);
    JS_FreeValue(ctx, exception);
  } else {
    const char *text = JS_ToCString(ctx, result);
    out = g_strdup(text ? text : "undefined");
    if (text)
      JS_FreeCString(ctx, text);
    else
      kx_js_clear_exception(ctx);
  }
  JS_FreeValue(ctx, result);
  kx_drain_microtasks(js);
  js_depth_leave(js);
  return out;
}

// ---------------------------------------------------------------------------
// DOM bindings hook-up
// ---------------------------------------------------------------------------

void kx_js_set_bindings(const kx_js_bindings *table) {
  g_bindings = table;
}

const kx_js_bindings *js_bindings_table(void) {
  return g_bindings;
}

const kx_js_bindings *kx_js_get_bindings(void) { return g_bindings; }

JSValue kx_js_node_value(JSContext *ctx, kx_node *node) {
  if (!ctx || !node || !g_bindings || !g_bindings->node_value) return JS_NULL;
  return g_bindings->node_value(ctx, node);
}

// ---------------------------------------------------------------------------
// Web API hook-up
// ---------------------------------------------------------------------------

void kx_js_set_webapi(const kx_js_webapi *table) {
  g_webapi = table;
}

void js_webapi_step(kx_js *js, JSContext *ctx, JSValueConst global, int32_t step) {
  if (g_webapi && g_webapi->install) g_webapi->install(js, ctx, global, step);
}

void js_webapi_table_teardown(kx_js *js) {
  if (g_webapi && g_webapi->teardown) g_webapi->teardown(js);
}
