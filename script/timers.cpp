// Timers, idle callbacks and animation frames; the frame tick; image loads
// that scripts start; iframe loads; the load events of images and videos
// found in a laid-out box tree.
#include <string.h>

#include "layout/kx_layout.h"
#include "net/kx_net.h"
#include "url/kx_url.h"
#include "resources/kx_resources.h"
#include "script/script_internal.h"

enum {
  TIMER_MAX_ARGS = 64,
  TIMER_CLAMP_LEVEL = 4,  // nesting levels above this clamp short delays
  TIMER_CLAMP_MS = 4,
  IDLE_TIME_REMAINING_MS = 50,
  IMAGE_RETRY_MS = 4,
};
static const int64_t COLLECT_GAP_US = 250000;

static void log_line(kx_js *js, const char *line) {
  if (js->log_cb && !js->closing) js->log_cb(line, js->log_ud);
}

// Reports the pending exception as "<prefix><text>" (with the stack when
// `with_stack`) and clears it.
static void report_exception(kx_js *js, const char *prefix, int with_stack) {
  JSContext *ctx = js->context;
  JSValue exception = JS_GetException(ctx);
  if (js->log_cb) {
    char *text = kx_js_exception_text(ctx, exception, with_stack);
    char *line = g_strconcat(prefix, text, NULL);
    log_line(js, line);
    g_free(line);
    g_free(text);
  }
  JS_FreeValue(ctx, exception);
}

// ---------------------------------------------------------------------------
// Timers
// ---------------------------------------------------------------------------

static gboolean kx_timer_fire(gpointer data);

void kx_timer_free(kx_timer *timer) {
  if (!timer) return;
  if (timer->source) g_source_remove(timer->source);
  JSRuntime *rt = timer->js->runtime;
  JS_FreeValueRT(rt, timer->callback);
  for (int32_t i = 0; i < timer->argc; i++) JS_FreeValueRT(rt, timer->argv[i]);
  g_free(timer->argv);
  g_free(timer);
}

static kx_timer *timer_lookup(kx_js *js, int32_t id) {
  if (!js->timers) return NULL;
  return (kx_timer *)g_hash_table_lookup(js->timers, GINT_TO_POINTER(id));
}

static void timer_arm(kx_timer *timer) {
  timer->due = g_get_monotonic_time() + (int64_t)timer->delay_ms * 1000;
  timer->source = g_timeout_add_full(G_PRIORITY_DEFAULT, (guint)timer->delay_ms, kx_timer_fire,
                                     timer, NULL);
}

// A new timer in the table, armed; returns its id (0 without a table).
static int32_t timer_add(kx_js *js, JSContext *ctx, JSValueConst callback, int32_t delay_ms,
                         int repeat, int idle, int argc, JSValueConst *argv) {
  if (!js->timers) return 0;
  kx_timer *timer = g_new0(kx_timer, 1);
  timer->js = js;
  timer->callback = JS_DupValue(ctx, callback);
  timer->repeat = repeat ? 1 : 0;
  timer->idle = idle ? 1 : 0;
  timer->nesting_level = js->timer_nesting_level + 1;
  timer->delay_ms = delay_ms;
  if (argc > TIMER_MAX_ARGS) argc = TIMER_MAX_ARGS;
  if (argc > 0) {
    timer->argc = argc;
    timer->argv = g_new(JSValue, argc);
    for (int i = 0; i < argc; i++) timer->argv[i] = JS_DupValue(ctx, argv[i]);
  }
  // Ids are never reused while a timer holds them, even after wrapping.
  int32_t id;
  do {
    if (js->last_timer_id >= (uint32_t)G_MAXINT32) js->last_timer_id = 0;
    id = (int32_t)++js->last_timer_id;
  } while (timer_lookup(js, id));
  timer->id = id;
  timer_arm(timer);
  g_hash_table_insert(js->timers, GINT_TO_POINTER(id), timer);
  return id;
}

// Forgets a timer whose source is gone or ends now.
static void timer_drop(kx_js *js, kx_timer *timer) {
  timer->source = 0;
  g_hash_table_remove(js->timers, GINT_TO_POINTER(timer->id));
}

static JSValue kx_idle_deadline_time_remaining(JSContext *ctx, JSValueConst this_val, int argc,
                                               JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  return JS_NewInt32(ctx, IDLE_TIME_REMAINING_MS);
}

// Runs the callback of the timer `id` once under the entry protocol. When
// `own_source` is 0 the timer runs ahead of its source (which is removed,
// and re-armed afterwards for an interval). Returns -1 when the context
// is closing, 0 when the timer is gone or ended (its source must end), 1
// when it repeats. The caller holds a host-call depth, so the context
// stays valid.
static int timer_run(kx_js *js, int32_t id, int own_source) {
  kx_timer *timer = timer_lookup(js, id);
  if (!timer) return 0;
  if (!own_source && timer->source) {
    g_source_remove(timer->source);
    timer->source = 0;
  }
  kx_js_entry entry;
  if (!kx_js_entry_begin(js, &entry)) {
    timer_drop(js, timer);
    return js->closing ? -1 : 0;
  }
  JSContext *ctx = js->context;
  int32_t saved_level = js->timer_nesting_level;
  js->timer_nesting_level = timer->nesting_level;
  // The callback may clear its own timer, which frees the record: the call
  // keeps its own references to the function and the arguments.
  JSValue fn = JS_DupValue(ctx, timer->callback);
  int argc = timer->idle ? 1 : timer->argc;
  JSValue *argv = argc > 0 ? g_new(JSValue, argc) : NULL;
  if (timer->idle) {
    JSValue deadline = JS_NewObject(ctx);
    JS_SetPropertyStr(ctx, deadline, "didTimeout", JS_FALSE);
    JS_SetPropertyStr(ctx, deadline, "timeRemaining",
                      JS_NewCFunction(ctx, kx_idle_deadline_time_remaining, "timeRemaining", 0));
    argv[0] = deadline;
  } else {
    for (int i = 0; i < argc; i++) argv[i] = JS_DupValue(ctx, timer->argv[i]);
  }
  timer = NULL;
  JSValue result = JS_Call(ctx, fn, JS_UNDEFINED, argc, argv);
  JS_FreeValue(ctx, fn);
  for (int i = 0; i < argc; i++) JS_FreeValue(ctx, argv[i]);
  g_free(argv);
  js->timer_nesting_level = saved_level;
  if (JS_IsException(result)) report_exception(js, "JS error in timer: ", 1);
  JS_FreeValue(ctx, result);
  kx_js_entry_end(js, &entry);
  if (js->closing) return -1;

  timer = timer_lookup(js, id);
  if (!timer) return 0;  // cleared by its own callback
  if (timer->repeat) {
    if (own_source)
      timer->due = g_get_monotonic_time() + (int64_t)timer->delay_ms * 1000;
    else
      timer_arm(timer);
    return 1;
  }
  timer_drop(js, timer);
  return 0;
}

// The timer other than `self` that was due before it (earliest first, ties
// in creation order), or NULL. Idle callbacks never run ahead.
static kx_timer *timer_due_before(kx_js *js, const kx_timer *self) {
  kx_timer *best = NULL;
  GHashTableIter iter;
  gpointer value;
  g_hash_table_iter_init(&iter, js->timers);
  while (g_hash_table_iter_next(&iter, NULL, &value)) {
    kx_timer *t = (kx_timer *)value;
    if (t == self || t->idle || !t->source) continue;
    if (t->due > self->due || (t->due == self->due && t->id > self->id)) continue;
    if (!best || t->due < best->due || (t->due == best->due && t->id < best->id)) best = t;
  }
  return best;
}

// The GLib timeout callback. GLib dispatches the sources that became ready
// together in the order they were added, so timers of this context that
// were due earlier run first, ahead of their own sources.
static gboolean kx_timer_fire(gpointer data) {
  kx_timer *timer = (kx_timer *)data;
  kx_js *js = timer->js;
  int32_t id = timer->id;
  guint own = timer->source;
  if (js->halted || js->closing) {
    timer_drop(js, timer);
    return G_SOURCE_REMOVE;
  }
  // While the interrupt handler pumps the main loop, try again one delay
  // later.
  if (js->in_pump) return G_SOURCE_CONTINUE;

  js_depth_enter(js);
  int result = 1;
  if (!timer->idle) {
    guint limit = g_hash_table_size(js->timers);
    for (guint i = 0; i < limit; i++) {
      kx_timer *self = timer_lookup(js, id);
      if (!self) break;
      kx_timer *earlier = timer_due_before(js, self);
      if (!earlier) break;
      if (timer_run(js, earlier->id, 0) < 0) {
        result = -1;
        break;
      }
    }
  }
  if (result >= 0) result = timer_run(js, id, 1);
  // The context closed while the callbacks ran (the page was closed from a
  // main loop they ran): this source ends here, and the timer, which the
  // context's teardown frees later, must not name it any more.
  int open = js_depth_leave(js);
  if (!open || result < 0) {
    timer = timer_lookup(js, id);
    if (timer && timer->source == own) timer->source = 0;
    if (timer && open) timer_drop(js, timer);
    return G_SOURCE_REMOVE;
  }
  return result == 1 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// setTimeout and setInterval: the delay is the second argument as a 32-bit
// integer (0 when absent or negative), 4 ms at least for short delays
// once the creating callback's nesting level is above 4; at most 64 extra
// arguments are kept. 0 for a missing or non-function callback.
static JSValue kx_js_setTimeout(JSContext *ctx, int argc, JSValueConst *argv, int repeat) {
  kx_js *js = kx_js_from_context(ctx);
  if (!js || argc < 1 || !JS_IsFunction(ctx, argv[0])) return JS_NewInt32(ctx, 0);
  int32_t delay = 0;
  if (argc >= 2 && JS_ToInt32(ctx, &delay, argv[1]) < 0) return JS_EXCEPTION;
  if (delay < 0) delay = 0;
  if (js->timer_nesting_level > TIMER_CLAMP_LEVEL && delay < TIMER_CLAMP_MS)
    delay = TIMER_CLAMP_MS;
  int extra = argc > 2 ? argc - 2 : 0;
  return JS_NewInt32(ctx, timer_add(js, ctx, argv[0], delay, repeat, 0, extra, argv + 2));
}

static JSValue kx_js_setTimeout_wrap(JSContext *ctx, JSValueConst this_val, int argc,
                                     JSValueConst *argv) {
  (void)this_val;
  return kx_js_setTimeout(ctx, argc, argv, 0);
}

static JSValue kx_js_setInterval_wrap(JSContext *ctx, JSValueConst this_val, int argc,
                                      JSValueConst *argv) {
  (void)this_val;
  return kx_js_setTimeout(ctx, argc, argv, 1);
}

// clearTimeout and clearInterval: any kind of id.
static JSValue kx_js_clearTimer(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv) {
  (void)this_val;
  kx_js *js = kx_js_from_context(ctx);
  if (!js || argc < 1 || !js->timers) return JS_UNDEFINED;
  int32_t id = 0;
  if (JS_ToInt32(ctx, &id, argv[0]) < 0) return JS_EXCEPTION;
  kx_js_clear_timer(js, id);
  return JS_UNDEFINED;
}

void kx_js_clear_timer(kx_js *js, int32_t id) {
  if (!js || !js->timers) return;
  kx_timer *timer = timer_lookup(js, id);
  if (!timer) return;
  if (timer->source) g_source_remove(timer->source);
  timer->source = 0;
  g_hash_table_remove(js->timers, GINT_TO_POINTER(id));
}

int32_t kx_js_request_idle_callback(kx_js *js, JSValueConst callback, int32_t timeout_ms) {
  if (!js || !js->context || !JS_IsFunction(js->context, callback)) return 0;
  if (timeout_ms < 1) timeout_ms = 1;
  return timer_add(js, js->context, callback, timeout_ms, 0, 1, 0, NULL);
}

static void timers_table_make(kx_js *js) {
  if (!js->timers)
    js->timers = g_hash_table_new_full(g_direct_hash, g_direct_equal, NULL,
                                       (GDestroyNotify)kx_timer_free);
}

static void media_node_freed(kx_node *node, void *user_data);

void js_install_timers(kx_js *js, JSContext *ctx, JSValueConst global) {
  timers_table_make(js);
  if (!js->media_hook_id) js->media_hook_id = kx_node_free_hook_add(media_node_freed, js);
  JS_SetPropertyStr(ctx, global, "setTimeout",
                    JS_NewCFunction(ctx, kx_js_setTimeout_wrap, "setTimeout", 2));
  JS_SetPropertyStr(ctx, global, "setInterval",
                    JS_NewCFunction(ctx, kx_js_setInterval_wrap, "setInterval", 2));
  JS_SetPropertyStr(ctx, global, "clearTimeout",
                    JS_NewCFunction(ctx, kx_js_clearTimer, "clearTimeout", 1));
  JS_SetPropertyStr(ctx, global, "clearInterval",
                    JS_NewCFunction(ctx, kx_js_clearTimer, "clearInterval", 1));
}

// ---------------------------------------------------------------------------
// Animation frames
// ---------------------------------------------------------------------------

static void raf_queue_free(kx_js *js, GArray *queue) {
  if (!queue) return;
  for (guint i = 0; i < queue->len; i++)
    JS_FreeValueRT(js->runtime, g_array_index(queue, kx_raf_entry, i).callback);
  g_array_free(queue, TRUE);
}

static GArray *raf_queue_new(void) {
  return g_array_new(FALSE, TRUE, sizeof(kx_raf_entry));
}

int32_t kx_js_request_frame_callback(kx_js *js, JSValueConst callback, int video) {
  // Without a timer table the context is being torn down.
  if (!js || !js->context || !js->timers || !JS_IsFunction(js->context, callback)) return 0;
  if (!js->raf_queue) js->raf_queue = raf_queue_new();
  if (js->last_raf_id >= G_MAXINT32) js->last_raf_id = 0;
  kx_raf_entry entry = {};
  entry.id = ++js->last_raf_id;
  entry.callback = JS_DupValue(js->context, callback);
  entry.video = video ? 1 : 0;
  g_array_append_val(js->raf_queue, entry);
  if (js->raf_time_origin == 0) js->raf_time_origin = g_get_monotonic_time();
  if (js->frame_request_cb && !js->closing) js->frame_request_cb(js->frame_request_ud);
  return entry.id;
}

void kx_js_cancel_frame_callback(kx_js *js, int32_t id) {
  if (!js || !js->raf_queue) return;
  for (guint i = 0; i < js->raf_queue->len; i++) {
    kx_raf_entry *entry = &g_array_index(js->raf_queue, kx_raf_entry, i);
    if (entry->id != id) continue;
    JS_FreeValueRT(js->runtime, entry->callback);
    g_array_remove_index(js->raf_queue, i);
    break;
  }
}

void kx_js_timers_clear(kx_js *js) {
  if (!js) return;
  if (js->timers) g_hash_table_remove_all(js->timers);
  raf_queue_free(js, js->raf_queue);
  js->raf_queue = NULL;
}

// Runs the queued callbacks (step 6 on of the frame tick). Requests made
// meanwhile go into a fresh queue for the next frame.
static void run_frame_callbacks(kx_js *js) {
  kx_js_entry entry;
  if (!kx_js_entry_begin(js, &entry)) return;
  JSContext *ctx = js->context;
  int64_t start = g_get_monotonic_time();
  js->frame_time = start;
  GArray *queue = js->raf_queue;
  js->raf_queue = raf_queue_new();
  if (js->raf_time_origin == 0) js->raf_time_origin = start;
  double timestamp = (double)(start - js->raf_time_origin) / 1000.0;
  for (guint i = 0; i < queue->len; i++) {
    kx_raf_entry *e = &g_array_index(queue, kx_raf_entry, i);
    if (js->halted || js->closing) break;
    // Every callback gets a full budget of its own.
    js->budget_deadline = g_get_monotonic_time() + js_budget_us();
    JSValue args[2];
    int argc = 1;
    args[0] = JS_NewFloat64(ctx, timestamp);
    if (e->video) {
      JSValue meta = JS_NewObject(ctx);
      JS_SetPropertyStr(ctx, meta, "presentationTime", JS_NewFloat64(ctx, timestamp));
      JS_SetPropertyStr(ctx, meta, "expectedDisplayTime", JS_NewFloat64(ctx, timestamp));
      JS_SetPropertyStr(ctx, meta, "width", JS_NewInt32(ctx, 0));
      JS_SetPropertyStr(ctx, meta, "height", JS_NewInt32(ctx, 0));
      JS_SetPropertyStr(ctx, meta, "mediaTime", JS_NewFloat64(ctx, 0.0));
      JS_SetPropertyStr(ctx, meta, "presentedFrames", JS_NewInt32(ctx, 1));
      args[1] = meta;
      argc = 2;
    }
    JSValue result = JS_Call(ctx, e->callback, JS_UNDEFINED, argc, args);
    if (argc == 2) JS_FreeValue(ctx, args[1]);
    if (JS_IsException(result)) report_exception(js, "JS error in requestAnimationFrame: ", 0);
    JS_FreeValue(ctx, result);
  }
  raf_queue_free(js, queue);
  kx_js_entry_end(js, &entry);
}

// ---------------------------------------------------------------------------
// Image load events
// ---------------------------------------------------------------------------

static int is_element_named(const kx_node *node, const char *name) {
  return node && node->kind == KX_NODE_ELEMENT && node->name &&
         g_ascii_strcasecmp(node->name, name) == 0;
}

void kx_js_fire_img_load_once(kx_js *js, kx_node *img, int failed) {
  if (!js || !img || js->halted || js->in_pump || js->closing) return;
  if (img->flags & KX_NODE_LOAD_FIRED) return;
  img->flags |= KX_NODE_LOAD_FIRED;
  kx_js_dispatch_event(js, img, failed ? "error" : "load", NULL);
}

void kx_js_image_load_free(kx_js_image_load *load) {
  if (!load) return;
  if (load->idle_source) g_source_remove(load->idle_source);
  if (load->js && load->js->image_cache) kx_image_cache_cancel_cb(load->js->image_cache, load);
  g_free(load->url);
  g_free(load);
}

static kx_js_image_load *image_load_of(kx_js *js, kx_node *img) {
  if (!js->image_loads) return NULL;
  return (kx_js_image_load *)g_hash_table_lookup(js->image_loads, img);
}

// `src` resolved against the document URL; "" stays ""; NULL when it does
// not resolve.
static char *resolve_src(kx_js *js, const char *src) {
  if (!src || !*src) return g_strdup("");
  if (!js->document_url) return g_strdup(src);
  return kx_url_resolve(js->document_url, src);
}

static gboolean kx_js_image_ready_idle(gpointer data) {
  kx_js_image_load *load = (kx_js_image_load *)data;
  kx_js *js = load->js;
  load->idle_source = 0;
  if (!js || js->halted || js->closing) return G_SOURCE_REMOVE;
  if (js->in_pump) {
    load->idle_source = g_timeout_add(IMAGE_RETRY_MS, kx_js_image_ready_idle, load);
    return G_SOURCE_REMOVE;
  }
  if (image_load_of(js, load->img) != load || !load->entry) return G_SOURCE_REMOVE;
  char *current = resolve_src(js, kx_element_get_attr(load->img, "src"));
  int same = current && strcmp(current, load->url) == 0;
  g_free(current);
  if (!same) return G_SOURCE_REMOVE;
  kx_image *entry = load->entry;
  kx_node *img = load->img;
  if (entry->failed) {
    char *line = g_strdup_printf("[image] error: %s \xe2\x80\x94 %s",
                                 entry->url ? entry->url : "(no url)",
                                 entry->error ? entry->error : "(no error msg)");
    log_line(js, line);
    g_free(line);
  }
  js_depth_enter(js);
  if (entry->failed || entry->loaded) kx_js_fire_img_load_once(js, img, entry->failed);
  if (js->repaint_cb && !js->closing) js->repaint_cb(js->repaint_ud);
  js_depth_leave(js);
  return G_SOURCE_REMOVE;
}

static void kx_js_on_image_ready(kx_image *entry, void *user_data) {
  kx_js_image_load *load = (kx_js_image_load *)user_data;
  kx_js *js = load->js;
  if (!js || !load->img || js->halted || image_load_of(js, load->img) != load) return;
  load->entry = entry;
  if (!load->idle_source) load->idle_source = g_idle_add(kx_js_image_ready_idle, load);
}

void kx_js_start_image_load(kx_js *js, kx_node *img, const char *src) {
  if (!js || !js->image_cache || !js->timers || !is_element_named(img, "img")) return;
  if (!js->image_loads)
    js->image_loads = g_hash_table_new_full(g_direct_hash, g_direct_equal, NULL,
                                            (GDestroyNotify)kx_js_image_load_free);
  char *url = src && *src ? resolve_src(js, src) : NULL;
  if (!url || !*url) {
    g_free(url);
    g_hash_table_remove(js->image_loads, img);
    return;
  }
  kx_js_image_load *load = g_new0(kx_js_image_load, 1);
  load->js = js;
  load->img = img;
  load->url = url;
  g_hash_table_replace(js->image_loads, img, load);
  const char *referrer = js->document_url ? js->document_url : url;
  kx_image_mode mode = kx_image_mode_of(kx_element_get_attr(img, "crossorigin"));
  kx_image *entry =
      kx_image_cache_get_mode(js->image_cache, url, mode, referrer, kx_js_on_image_ready, load);
  // The cache may have called back already (a finished entry).
  if (image_load_of(js, img) != load) return;
  load->entry = entry;
  if (entry && (entry->loaded || entry->failed) && !load->idle_source)
    load->idle_source = g_idle_add(kx_js_image_ready_idle, load);
}

// Step 1 of the frame tick: the script image loads that finished fire
// their event, each once.
static void fire_finished_image_loads(kx_js *js) {
  if (!js->image_loads || g_hash_table_size(js->image_loads) == 0) return;
  GPtrArray *ready = g_ptr_array_new();
  GHashTableIter iter;
  gpointer value;
  g_hash_table_iter_init(&iter, js->image_loads);
  while (g_hash_table_iter_next(&iter, NULL, &value)) {
    kx_js_image_load *load = (kx_js_image_load *)value;
    if (!load->entry || (load->img->flags & KX_NODE_LOAD_FIRED)) continue;
    if (load->entry->loaded || load->entry->failed) g_ptr_array_add(ready, load->img);
  }
  for (guint i = 0; i < ready->len; i++) {
    if (js->halted || js->in_pump || js->closing) break;
    kx_node *img = (kx_node *)ready->pdata[i];
    kx_js_image_load *load = image_load_of(js, img);  // listeners may change the table
    if (!load || !load->entry) continue;
    kx_js_fire_img_load_once(js, img, load->entry->failed);
  }
  g_ptr_array_free(ready, TRUE);
}

// ---------------------------------------------------------------------------
// Iframe loads
// ---------------------------------------------------------------------------

void kx_js_schedule_iframe_load(kx_js *js, kx_node *iframe) {
  if (!js || js->halted || !js->timers || !is_element_named(iframe, "iframe")) return;
  if (!js->iframe_queue) js->iframe_queue = g_ptr_array_new();
  for (guint i = 0; i < js->iframe_queue->len; i++)
    if (js->iframe_queue->pdata[i] == iframe) return;
  g_ptr_array_add(js->iframe_queue, iframe);
  js->dom_mutated = 1;
  if (js->frame_request_cb && !js->closing) js->frame_request_cb(js->frame_request_ud);
}

static int inside_document(kx_js *js, kx_node *node) {
  return js->document_root && kx_node_root(node) == js->document_root;
}

// The iframe's HTML (owned) and its document URL (owned): the URL the
// answer came from after its redirects. NULL HTML when nothing loaded; the
// URL is then the one the failed answer came from, or the one asked for
// when none came (NULL when nothing was asked for).
static char *iframe_source(kx_js *js, kx_node *iframe, char **frame_url) {
  const char *base = js->document_url ? js->document_url : "inline";
  *frame_url = NULL;
  const char *srcdoc = kx_element_get_attr(iframe, "srcdoc");
  if (srcdoc && *srcdoc) {
    *frame_url = g_strdup(base);
    return g_strdup(srcdoc);
  }
  const char *src = kx_element_get_attr(iframe, "src");
  if (!src || !*src || g_str_has_prefix(src, "about:")) return NULL;
  char *url = kx_url_resolve(base, src);
  if (!url) return NULL;
  GError *error = NULL;
  kx_request request = {};
  request.initiator = base;
  kx_response *response =
      kx_net_request_blocking(url, &request, NULL, NULL, &error);
  const char *why = NULL;
  if (!response) {
    why = error ? error->message : "load failed";
  } else if (response->error) {
    why = response->error;
  } else if (!response->body || response->body->len == 0 ||
             (response->status != 200 && response->status != 0)) {
    why = "load failed";
  }
  char *html = NULL;
  if (why) {
    char *line = g_strdup_printf("iframe %s: %s", url, why);
    log_line(js, line);
    g_free(line);
    const char *answered = kx_response_url(response);
    *frame_url = g_strdup(answered ? answered : url);
    g_free(url);
  } else {
    html = kx_html_decode_body((const char *)response->body->data, response->body->len);
    // The document is the answer's: a chain that ended on another origin
    // gives a frame of that origin, as if its source named it directly.
    *frame_url = g_strdup(kx_response_url(response));
    g_free(url);
  }
  if (error) g_error_free(error);
  kx_response_free(response);
  return html;
}

// 1 when the iframe's document is the empty one of "about:blank": no
// srcdoc and no source, or an "about:" one.
static int blank_source(kx_node *iframe) {
  const char *srcdoc = kx_element_get_attr(iframe, "srcdoc");
  if (srcdoc && *srcdoc) return 0;
  const char *src = kx_element_get_attr(iframe, "src");
  return !src || !*src || g_ascii_strncasecmp(src, "about:", 6) == 0;
}

static void iframe_load(kx_js *js, kx_node *iframe) {
  char *frame_url = NULL;
  char *html = iframe_source(js, iframe, &frame_url);
  kx_node *doc = kx_node_root(iframe);
  // The old content leaves the tree; scripts may still hold its nodes.
  while (iframe->first_child) {
    kx_node *child = iframe->first_child;
    kx_js_release_subtree_wrappers(js, child);
    if (doc && doc->kind == KX_NODE_DOCUMENT) {
      kx_doc_id_index_subtree_removed(doc, child);
      kx_doc_class_index_subtree_removed(doc, child);
      kx_doc_tag_index_subtree_removed(doc, child);
    }
    kx_node_remove(child);
    kx_js_detached_add(js, child);
    js->dom_generation++;
  }
  kx_js_frame_unload(js, iframe);
  if (js->detached && g_hash_table_size(js->detached) > 0) {
    int64_t now = g_get_monotonic_time();
    if (js->last_detached_collection == 0 || now - js->last_detached_collection >= COLLECT_GAP_US) {
      js->last_detached_collection = now;
      kx_js_collect_detached(js);
    }
  }
  // A failed load of a document of another origin shows an empty document
  // of that origin, so that the iframe is the same box whatever the other
  // origin answered (an error status, an empty body or none at all).
  if (!html && frame_url && !kx_js_frame_shares_origin(js, iframe, frame_url))
    html = g_strdup("");
  if (html) {
    kx_node *parsed = kx_html_parse(html, -1);
    kx_node *root = parsed ? kx_node_find_first_element(parsed, "html") : NULL;
    if (root) {
      kx_node_adopt(root);
      // Another origin's content is marked before it is grafted, so that
      // it never enters the page's indexes or reaches page scripts, and its
      // root stands for a document of its own in style and layout.
      if (!kx_js_frame_shares_origin(js, iframe, frame_url)) {
        iframe->flags |= KX_NODE_OPAQUE_CONTENT;
        kx_node_set_frame_root(root, 1, frame_url);
      }
      kx_node_append_child(iframe, root);
      iframe->marks |= KX_NODE_MARK_FRAME_LOADED;
      js->dom_generation++;
      if (doc && doc->kind == KX_NODE_DOCUMENT) {
        kx_doc_id_index_subtree_added(doc, root);
        kx_doc_class_index_subtree_added(doc, root);
        kx_doc_tag_index_subtree_added(doc, root);
      }
      const char *srcdoc = kx_element_get_attr(iframe, "srcdoc");
      kx_js_frame_loaded(js, iframe, root, frame_url, srcdoc && *srcdoc);
    }
    kx_node_free(parsed);
  } else if (blank_source(iframe)) {
    js_frame_initial_document(js, iframe);
  }
  js->dom_mutated = 1;
  // The frame's "load" stays at the iframe: it does not bubble to the
  // page's window, whose own load listeners ran with the page.
  if (!js->halted && !js->in_pump && !js->closing) kx_js_dispatch_resource_event(js, iframe, "load");
  g_free(html);
  g_free(frame_url);
}

void kx_js_connect_frames(kx_js *js, kx_node *const *nodes, size_t count) {
  if (!js || !js->context || js->halted || js->in_pump || js->closing || !nodes) return;
  GPtrArray *frames = g_ptr_array_new();
  for (size_t i = 0; i < count; i++) {
    if (nodes[i] && inside_document(js, nodes[i])) js_collect_frames(nodes[i], frames);
  }
  // Load handlers run page code, which may free the later frames.
  guint hook = kx_node_free_hook_add(js_node_list_forget, frames);
  for (guint i = 0; i < frames->len; i++) {
    kx_node *iframe = (kx_node *)frames->pdata[i];
    if (!iframe || (iframe->marks & KX_NODE_MARK_FRAME_LOADED) || js->halted || js->closing ||
        !inside_document(js, iframe))
      continue;
    int blank = blank_source(iframe);
    if (!blank) kx_js_schedule_iframe_load(js, iframe);
    // The empty document is there at once; a frame that has nothing else to
    // load has loaded.
    if (js_frame_initial_document(js, iframe) && blank && !js->in_pump)
      kx_js_dispatch_resource_event(js, iframe, "load");
  }
  kx_node_free_hook_remove(hook);
  g_ptr_array_free(frames, TRUE);
}

// Step 3 of the frame tick: the iframes queued before the tick load in
// order. Loads that their handlers queue (a load handler that sets the
// frame's own src) wait for the next tick, so one tick always ends.
void js_load_queued_iframes(kx_js *js) {
  if (!js->iframe_queue || js->iframe_queue->len == 0) return;
  if (js->iframe_script_depth > 0 || js->script_depth > 0) return;
  guint due = js->iframe_queue->len;
  while (due > 0 && js->iframe_queue && js->iframe_queue->len > 0) {
    due--;
    kx_node *iframe = (kx_node *)js->iframe_queue->pdata[0];
    g_ptr_array_remove_index(js->iframe_queue, 0);
    if (js->halted || js->closing) continue;
    if (!iframe || !inside_document(js, iframe)) continue;
    iframe_load(js, iframe);
  }
}

// ---------------------------------------------------------------------------
// The frame tick
// ---------------------------------------------------------------------------

int kx_js_frame_pending(const kx_js *js) {
  if (!js || js->halted || js->closing) return 0;
  return (js->raf_queue && js->raf_queue->len > 0) || (js->iframe_queue && js->iframe_queue->len > 0);
}

int kx_js_run_animation_frame(kx_js *js) {
  if (!js || js->halted || js->in_pump || js->closing) return 0;
  js_depth_enter(js);
  fire_finished_image_loads(js);
  kx_drain_microtasks(js);
  if (!js->halted && !js->closing) js_load_queued_iframes(js);
  kx_drain_microtasks(js);
  if (!js->closing && js->detached && g_hash_table_size(js->detached) > 0) {
    int64_t now = g_get_monotonic_time();
    if (js->last_detached_collection == 0 || now - js->last_detached_collection >= COLLECT_GAP_US) {
      js->last_detached_collection = now;
      kx_js_collect_detached(js);
    }
  }
  int result;
  if (!js->raf_queue || js->raf_queue->len == 0 || js->halted || js->closing) {
    result = js->dom_mutated ? 1 : 0;
  } else {
    run_frame_callbacks(js);
    js_storage_arm_write_behind(js);
    result = 1;
  }
  if (!js_depth_leave(js)) return 0;
  return result;
}

// ---------------------------------------------------------------------------
// Media load events over a box tree
// ---------------------------------------------------------------------------

// One load event found in the box tree: the element and what fires at it.
struct media_event {
  kx_node *node;  // NULL once the node was freed by an earlier handler
  int kind;       // 0: image load, 1: image error, 2: the video events
};

static void collect_box_media_event(kx_box *box, GArray *events) {
  kx_node *node = box->node;
  if (!node || !box->media) return;
  if (is_element_named(node, "img") && box->media->image) {
    kx_image *image = box->media->image;
    if ((image->loaded || image->failed) && !(node->flags & KX_NODE_LOAD_FIRED)) {
      media_event e = {node, image->failed ? 1 : 0};
      g_array_append_val(events, e);
    }
  } else if (is_element_named(node, "video") && box->media->video) {
    media_event e = {node, 2};
    g_array_append_val(events, e);
  }
}

// While handlers run, a freed node leaves the collected events.
static void media_event_node_freed(kx_node *node, void *user_data) {
  GArray *events = (GArray *)user_data;
  for (guint i = 0; i < events->len; i++)
    if (g_array_index(events, media_event, i).node == node)
      g_array_index(events, media_event, i).node = NULL;
}

static void fire_media_event(kx_js *js, const media_event *e) {
  if (e->kind < 2) {
    kx_js_fire_img_load_once(js, e->node, e->kind == 1);
    return;
  }
  // A video entry is ready as soon as it exists; these fire at every walk.
  static const char *const types[] = {"loadedmetadata", "loadeddata", "canplay"};
  for (const char *type : types) {
    if (js->halted || js->in_pump || js->closing || !e->node) return;
    kx_js_dispatch_event(js, e->node, type, NULL);
  }
}

void kx_js_fire_media_load_events(kx_js *js, kx_box *root) {
  if (!js || !root || js->halted || js->in_pump || js->closing) return;
  js_depth_enter(js);
  // The events are collected before any fires: a handler that changes the
  // document and reads geometry lays the page out again, which frees this
  // box tree. Depth first: each box, its children, then the boxes of its
  // atomic inline content (an explicit stack: trees may be deep).
  GArray *events = g_array_new(FALSE, FALSE, sizeof(media_event));
  GPtrArray *stack = g_ptr_array_new();
  g_ptr_array_add(stack, root);
  while (stack->len > 0) {
    kx_box *box = (kx_box *)g_ptr_array_steal_index(stack, stack->len - 1);
    collect_box_media_event(box, events);
    if (box->atomics)
      for (guint i = box->atomics->len; i-- > 0;) {
        kx_box *atomic = g_array_index(box->atomics, kx_atomic_inline, i).box;
        if (atomic) g_ptr_array_add(stack, atomic);
      }
    GPtrArray *children = g_ptr_array_new();
    for (kx_box *c = box->first_child; c; c = c->next_sibling) g_ptr_array_add(children, c);
    for (guint i = children->len; i-- > 0;) g_ptr_array_add(stack, children->pdata[i]);
    g_ptr_array_free(children, TRUE);
  }
  g_ptr_array_free(stack, TRUE);
  guint hook = kx_node_free_hook_add(media_event_node_freed, events);
  for (guint i = 0; i < events->len && !js->halted && !js->closing; i++) {
    const media_event *e = &g_array_index(events, media_event, i);
    if (e->node) fire_media_event(js, e);
  }
  kx_node_free_hook_remove(hook);
  g_array_free(events, TRUE);
  js_depth_leave(js);
}

// ---------------------------------------------------------------------------
// Node frees and teardown
// ---------------------------------------------------------------------------

static void media_node_freed(kx_node *node, void *user_data) {
  kx_js *js = (kx_js *)user_data;
  if (js->image_loads) g_hash_table_remove(js->image_loads, node);
  if (js->iframe_queue) g_ptr_array_remove(js->iframe_queue, node);
}

void js_timers_teardown(kx_js *js) {
  if (js->media_hook_id) kx_node_free_hook_remove(js->media_hook_id);
  js->media_hook_id = 0;
  if (js->timers) g_hash_table_destroy(js->timers);
  js->timers = NULL;
  raf_queue_free(js, js->raf_queue);
  js->raf_queue = NULL;
  if (js->image_loads) g_hash_table_destroy(js->image_loads);
  js->image_loads = NULL;
  if (js->iframe_queue) g_ptr_array_free(js->iframe_queue, TRUE);
  js->iframe_queue = NULL;
}

// ---------------------------------------------------------------------------
// Image records of img elements
// ---------------------------------------------------------------------------

int kx_js_image_size_for_node(kx_js *js, kx_node *img, int *width, int *height, int *state) {
  if (!js || !is_element_named(img, "img")) return 0;
  kx_image *image = NULL;
  kx_box *box = js->layout_root ? kx_box_find_by_dom(js, js->layout_root, img) : NULL;
  if (box && box->media && box->media->image) image = box->media->image;
  kx_js_image_load *load = image ? NULL : image_load_of(js, img);
  if (load && load->entry) image = load->entry;
  if (!image && js->image_cache) {
    char *url = resolve_src(js, kx_element_get_attr(img, "src"));
    char *key = url && *url ? kx_image_cache_key(
                                  url, kx_image_mode_of(kx_element_get_attr(img, "crossorigin")))
                            : NULL;
    image = kx_image_cache_peek(js->image_cache, key);
    g_free(key);
    g_free(url);
  }
  if (!image) return 0;
  if (width) *width = image->width;
  if (height) *height = image->height;
  if (state) *state = image->loaded ? 1 : image->failed ? 2 : 0;
  return 1;
}
