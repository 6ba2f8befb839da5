// The interrupt tick: while a context's code runs, a thread of its own asks
// the engine every few milliseconds to call the context's interrupt
// handler at its next poll. The engine calls the handler by itself only
// once every 10,000 polls, which a loop whose body is one costly builtin
// takes seconds or minutes to reach; the handler is what keeps the time
// budget, the hard limit and the main-loop pump, so with the tick they
// hold to within a few milliseconds whatever the page's loop does (the
// engine's long builtin loops poll too: cmake/quickjs_mend.cmake).
#include "script/script_internal.h"

// Zeroes the engine context's poll counter (relaxed atomic store), so that
// its next poll calls the interrupt handler; safe from any thread while
// the context lives. Added to the engine's sources by
// cmake/quickjs_mend.cmake.
extern "C" void kx_quickjs_interrupt_soon(JSContext *ctx);

namespace {

enum : int64_t {
  TICK_US = 5000,
  // The thread keeps ticking this long after the last context stopped
  // running, so that the short entries of a busy page (events, timers,
  // frames) find it awake and need no wake-up call.
  LINGER_US = G_USEC_PER_SEC,
};

// Everything below is under g_tick_lock.
GMutex g_tick_lock;
GCond g_tick_wake;
// The engine contexts whose code runs now (borrowed: each is removed
// before its context is freed).
GPtrArray *g_running = NULL;
GThread *g_thread = NULL;
int g_asleep = 0;  // the thread waits for a context to run, without a timeout

gpointer tick_main(gpointer data) {
  (void)data;
  g_mutex_lock(&g_tick_lock);
  int64_t idle_since = g_get_monotonic_time();
  for (;;) {
    int64_t now = g_get_monotonic_time();
    if (g_running->len == 0 && now - idle_since >= LINGER_US) {
      g_asleep = 1;
      while (g_running->len == 0) g_cond_wait(&g_tick_wake, &g_tick_lock);
      g_asleep = 0;
    }
    g_cond_wait_until(&g_tick_wake, &g_tick_lock, g_get_monotonic_time() + TICK_US);
    for (guint i = 0; i < g_running->len; i++)
      kx_quickjs_interrupt_soon((JSContext *)g_ptr_array_index(g_running, i));
    if (g_running->len > 0) idle_since = g_get_monotonic_time();
  }
  return NULL;
}

}  // namespace

void js_tick_start(kx_js *js) {
  g_mutex_lock(&g_tick_lock);
  if (!g_running) g_running = g_ptr_array_new();
  g_ptr_array_add(g_running, js->context);
  if (!g_thread) {
    // Lives as long as the process, asleep while no page code runs.
    g_thread = g_thread_new("kx-js-tick", tick_main, NULL);
  } else if (g_asleep) {
    g_cond_signal(&g_tick_wake);
  }
  g_mutex_unlock(&g_tick_lock);
}

void js_tick_stop(kx_js *js) {
  g_mutex_lock(&g_tick_lock);
  if (g_running) g_ptr_array_remove_fast(g_running, js->context);
  g_mutex_unlock(&g_tick_lock);
}
