// The request queue and the request API that the rest of the engine calls.
//
// Asynchronous requests wait in one first-in-first-out queue and run on
// GLib's worker-thread pool, at most six at a time; their results come back
// as task-completion callbacks on the main context of the thread that queued
// them. Blocking requests run at once on the calling thread, outside that
// count. Both end in kx_fetch_sync, which also takes one of the six places
// of the URL's origin (origin_slots.cpp).
#include "core/kx_core.h"
#include "net/net_internal.h"

// Like g_return_if_fail, but names the function plainly (C++'s G_STRFUNC
// would give the whole signature).
#define KX_RETURN_IF_FAIL(expr)                                 \
  do {                                                          \
    if (G_UNLIKELY(!(expr))) {                                  \
      g_return_if_fail_warning(G_LOG_DOMAIN, __func__, #expr);  \
      return;                                                   \
    }                                                           \
  } while (0)
#define KX_RETURN_VAL_IF_FAIL(expr, val)                        \
  do {                                                          \
    if (G_UNLIKELY(!(expr))) {                                  \
      g_return_if_fail_warning(G_LOG_DOMAIN, __func__, #expr);  \
      return (val);                                             \
    }                                                           \
  } while (0)

enum { kMaxRunning = 6 };

// Task data of one queued request: owned copies of everything the caller
// passed. `request`'s strings and body point into the copies below.
struct kx_fetch_ctx {
  char *url;
  kx_request request;
  char *initiator;     // NULL for a top-level navigation
  char *method;        // NULL for GET
  char *content_type;  // of the body, or NULL
  void *body;          // NULL when there is no body
  char **header_lines;  // NULL-terminated, or NULL
};

static void kx_fetch_ctx_free(gpointer data) {
  kx_fetch_ctx *ctx = (kx_fetch_ctx *)data;
  if (!ctx) return;
  g_free(ctx->url);
  g_free(ctx->initiator);
  g_free(ctx->method);
  g_free(ctx->content_type);
  g_free(ctx->body);
  g_strfreev(ctx->header_lines);
  g_free(ctx);
}

// A context holding copies of `url`, `request` (NULL: the user's own GET
// navigation) and `header_lines`.
static kx_fetch_ctx *fetch_ctx_new(const char *url, const kx_request *request,
                                   const char *const *header_lines) {
  kx_fetch_ctx *ctx = g_new0(kx_fetch_ctx, 1);
  ctx->url = g_strdup(url);
  if (request) {
    ctx->request = *request;
    ctx->initiator = g_strdup(request->initiator);
    if (request->method && *request->method) ctx->method = g_strdup(request->method);
    if (request->content_type && *request->content_type)
      ctx->content_type = g_strdup(request->content_type);
    if (request->body && request->body_length > 0) {
      ctx->body = g_memdup2(request->body, request->body_length);
    } else {
      ctx->request.body_length = 0;
    }
  }
  ctx->request.initiator = ctx->initiator;
  ctx->request.method = ctx->method;
  ctx->request.content_type = ctx->content_type;
  ctx->request.body = ctx->body;
  if (header_lines && header_lines[0]) ctx->header_lines = g_strdupv((char **)header_lines);
  return ctx;
}

static GMutex g_queue_lock;
static GQueue g_waiting = G_QUEUE_INIT;  // of GTask, each holding the queue's reference
static int32_t g_running = 0;
static gint g_log_fetches = 0;

void kx_net_set_log_fetches(int on) { g_atomic_int_set(&g_log_fetches, on ? 1 : 0); }

static void kx_fetch_throttle_dispatch(void);

// Worker body, on a pool thread.
static void kx_fetch_thread(GTask *task, gpointer source, gpointer data, GCancellable *cancellable) {
  (void)source;
  kx_fetch_ctx *ctx = (kx_fetch_ctx *)data;
  GError *error = NULL;
  kx_response *r = kx_fetch_sync(ctx->url, &ctx->request, (const char *const *)ctx->header_lines,
                                 0, cancellable, &error);
  // The pool thread may end soon after, even while the process exits.
  kx_net_thread_release_tls();
  int log = g_atomic_int_get(&g_log_fetches);
  if (r) {
    if (log && r->error)
      kx_net_log("fetch", "error %s: %s", ctx->url, r->error);
    else if (log)
      kx_net_log("fetch", "%ld %s (%u bytes)", (long)r->status,
                 r->final_url && *r->final_url ? r->final_url : ctx->url, r->body->len);
    g_task_return_pointer(task, r, (GDestroyNotify)kx_response_free);
  } else {
    if (log) kx_net_log("fetch", "failed %s: %s", ctx->url, error ? error->message : "unknown error");
    if (!error)
      error = g_error_new_literal(g_quark_from_static_string("kx-net-error"), 2, "unknown error");
    g_task_return_error(task, error);
  }
  g_mutex_lock(&g_queue_lock);
  if (g_running > 0) g_running--;
  g_mutex_unlock(&g_queue_lock);
  kx_fetch_throttle_dispatch();
}

// Starts queued tasks while fewer than six run. The lock is never held
// while a task starts: g_task_run_in_thread may run the body at once.
static void kx_fetch_throttle_dispatch(void) {
  g_mutex_lock(&g_queue_lock);
  while (g_running < kMaxRunning && !g_queue_is_empty(&g_waiting)) {
    GTask *task = (GTask *)g_queue_pop_head(&g_waiting);
    g_running++;
    g_mutex_unlock(&g_queue_lock);
    g_task_run_in_thread(task, kx_fetch_thread);
    g_object_unref(task);
    g_mutex_lock(&g_queue_lock);
  }
  g_mutex_unlock(&g_queue_lock);
}

static void enqueue(kx_fetch_ctx *ctx, gpointer tag, const char *name, GCancellable *cancellable,
                    GAsyncReadyCallback callback, gpointer user_data) {
  GTask *task = g_task_new(NULL, cancellable, callback, user_data);
  g_task_set_source_tag(task, tag);
  if (!g_task_get_name(task)) g_task_set_name(task, name);
  g_task_set_task_data(task, ctx, kx_fetch_ctx_free);
  g_mutex_lock(&g_queue_lock);
  g_queue_push_tail(&g_waiting, task);
  g_mutex_unlock(&g_queue_lock);
  kx_fetch_throttle_dispatch();
}

void kx_net_fetch_async(const char *url, const char *initiator, GCancellable *cancellable,
                        GAsyncReadyCallback callback, gpointer user_data) {
  KX_RETURN_IF_FAIL(url != NULL);
  kx_request request = {};
  request.initiator = initiator;
  enqueue(fetch_ctx_new(url, &request, NULL), (gpointer)kx_net_fetch_async, "kx_net_fetch_async",
          cancellable, callback, user_data);
}

void kx_net_request_async(const char *url, const kx_request *request,
                          const char *const *header_lines, GCancellable *cancellable,
                          GAsyncReadyCallback callback, gpointer user_data) {
  KX_RETURN_IF_FAIL(url != NULL);
  enqueue(fetch_ctx_new(url, request, header_lines), (gpointer)kx_net_request_async,
          "kx_net_request_async", cancellable, callback, user_data);
}

void kx_net_post_async(const char *url, const char *initiator, const void *body, size_t body_length,
                       const char *content_type, GCancellable *cancellable,
                       GAsyncReadyCallback callback, gpointer user_data) {
  KX_RETURN_IF_FAIL(url != NULL);
  kx_request request = {};
  request.initiator = initiator;
  request.method = "POST";
  request.body = body;
  request.body_length = body_length;
  request.content_type = content_type;
  kx_net_request_async(url, &request, NULL, cancellable, callback, user_data);
}

static int is_queue_task(GAsyncResult *result) {
  gpointer tag = g_task_get_source_tag(G_TASK(result));
  return tag == (gpointer)kx_net_fetch_async || tag == (gpointer)kx_net_request_async;
}

kx_response *kx_net_fetch_finish(GAsyncResult *result, GError **error) {
  KX_RETURN_VAL_IF_FAIL(g_task_is_valid(result, NULL), NULL);
  KX_RETURN_VAL_IF_FAIL(is_queue_task(result), NULL);
  return (kx_response *)g_task_propagate_pointer(G_TASK(result), error);
}

kx_response *kx_net_fetch_blocking(const char *url, GCancellable *cancellable, GError **error) {
  return kx_fetch_sync(url, NULL, NULL, 0, cancellable, error);
}

kx_response *kx_net_request_blocking(const char *url, const kx_request *request,
                                     const char *const *header_lines, GCancellable *cancellable,
                                     GError **error) {
  return kx_fetch_sync(url, request, header_lines, 0, cancellable, error);
}
