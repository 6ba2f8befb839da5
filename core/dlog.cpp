// The in-process debug log: the last 1024 entries plus subscribers that see
// every new entry on the emitting thread. Callable from any thread.
//
// One mutex guards the queue and the subscriber list; it is never held while
// a subscriber or snapshot callback runs, so callbacks may emit, subscribe,
// unsubscribe or take a snapshot themselves.
//
// Unsubscription against a concurrent emit: each subscriber is a reference
// counted record. An emit copies the list (taking a reference on each record)
// and, just before each call, checks under the mutex that the record was not
// removed and counts the call as in flight. Unsubscribe removes the record,
// marks it removed and then waits on a condition until the in-flight calls on
// other threads have returned. Calls made by the unsubscribing thread itself
// (a callback that unsubscribes itself or another subscriber) are known from
// a per-thread list of active calls and not waited for, so that case cannot
// deadlock. NOTE: two callbacks on two threads that unsubscribe each other's
// subscriber at the same moment would wait for each other; callbacks must not
// do that. An unsubscribe of an id that another thread is already removing
// finds nothing to remove and returns at once, without waiting for that
// removal's calls (two callbacks of one subscriber that both unsubscribe it
// at the same moment would otherwise wait for each other too).
#include "core/kx_core.h"

#include <stdarg.h>

enum { DLOG_MAX_ENTRIES = 1024 };

struct dlog_sub {
  guint32 id;
  kx_dlog_listener callback;
  gpointer user_data;
  int refs;      // the list's reference plus one per emit copy; under g_dlog_mutex
  int in_flight; // calls under way on any thread; under g_dlog_mutex
  int removed;   // set by unsubscribe; under g_dlog_mutex
};

// One frame per subscriber call under way on this thread (innermost first).
struct dlog_call_frame {
  const dlog_sub *sub;
  dlog_call_frame *outer;
};

static GMutex g_dlog_mutex;
static GCond g_dlog_cond;  // signalled when a call of a removed subscriber returns
static gint g_dlog_created = 0;
static GQueue *g_dlog_entries = NULL;    // kx_dlog_entry *, oldest first
static GPtrArray *g_dlog_subs = NULL;    // dlog_sub *, in subscription order
static guint32 g_dlog_next_id = 1;       // under g_dlog_mutex; never reused
static thread_local dlog_call_frame *t_calls = NULL;

static void entry_free(kx_dlog_entry *e) {
  if (!e) return;
  g_free(e->category);
  g_free(e->message);
  g_free(e);
}

// Drops one reference; the mutex must be held.
static void sub_unref_locked(dlog_sub *sub) {
  if (--sub->refs == 0) g_free(sub);
}

void kx_debug_log_init(void) {
  if (g_atomic_int_get(&g_dlog_created)) return;
  g_mutex_lock(&g_dlog_mutex);
  if (!g_atomic_int_get(&g_dlog_created)) {
    g_dlog_entries = g_queue_new();
    g_dlog_subs = g_ptr_array_new();
    g_atomic_int_set(&g_dlog_created, 1);
  }
  g_mutex_unlock(&g_dlog_mutex);
}

const char *kx_dlog_level_name(int32_t level) {
  switch (level) {
    case KX_DLOG_INFO: return "info";
    case KX_DLOG_WARN: return "warn";
    case KX_DLOG_ERROR: return "error";
    case KX_DLOG_RENDER: return "render";
    case KX_DLOG_NET: return "net";
    case KX_DLOG_JS: return "js";
    default: return "?";
  }
}

// Calls the copied subscribers in order, skipping those removed since the
// copy was taken. Drops the copy's references.
static void notify_subscribers(dlog_sub **subs, guint n, const kx_dlog_entry *entry) {
  for (guint i = 0; i < n; i++) {
    dlog_sub *sub = subs[i];
    g_mutex_lock(&g_dlog_mutex);
    int run = !sub->removed && sub->callback;
    if (run) sub->in_flight++;
    g_mutex_unlock(&g_dlog_mutex);

    if (run) {
      dlog_call_frame frame = {sub, t_calls};
      t_calls = &frame;
      sub->callback(entry, sub->user_data);
      t_calls = frame.outer;
    }

    g_mutex_lock(&g_dlog_mutex);
    // An unsubscribe may be waiting for this call (it waits until only its
    // own thread's calls remain, so wake it on every return, not only the last).
    if (run) {
      sub->in_flight--;
      if (sub->removed) g_cond_broadcast(&g_dlog_cond);
    }
    sub_unref_locked(sub);
    g_mutex_unlock(&g_dlog_mutex);
  }
}

void kx_debug_log_emit(int32_t level, const char *category, const char *format, ...) {
  kx_debug_log_init();

  kx_dlog_entry *entry = g_new0(kx_dlog_entry, 1);
  entry->time = g_get_monotonic_time();
  entry->level = level;
  entry->category = g_strdup(category ? category : "");
  if (format) {
    va_list ap;
    va_start(ap, format);
    entry->message = g_strdup_vprintf(format, ap);
    va_end(ap);
  } else {
    entry->message = g_strdup("");
  }

  g_mutex_lock(&g_dlog_mutex);
  guint n = g_dlog_subs->len;
  dlog_sub **copy = NULL;
  if (n > 0) {
    copy = g_new(dlog_sub *, n);
    for (guint i = 0; i < n; i++) {
      copy[i] = (dlog_sub *)g_ptr_array_index(g_dlog_subs, i);
      copy[i]->refs++;
    }
  }
  g_mutex_unlock(&g_dlog_mutex);

  if (copy) {
    notify_subscribers(copy, n, entry);
    g_free(copy);
  }

  g_mutex_lock(&g_dlog_mutex);
  g_queue_push_tail(g_dlog_entries, entry);
  while (g_dlog_entries->length > DLOG_MAX_ENTRIES)
    entry_free((kx_dlog_entry *)g_queue_pop_head(g_dlog_entries));
  g_mutex_unlock(&g_dlog_mutex);
}

guint32 kx_debug_log_subscribe(kx_dlog_listener callback, gpointer user_data) {
  if (!callback) return 0;
  kx_debug_log_init();
  dlog_sub *sub = g_new0(dlog_sub, 1);
  sub->callback = callback;
  sub->user_data = user_data;
  sub->refs = 1;
  g_mutex_lock(&g_dlog_mutex);
  guint32 id = g_dlog_next_id++;
  sub->id = id;
  g_ptr_array_add(g_dlog_subs, sub);
  g_mutex_unlock(&g_dlog_mutex);
  return id;
}

// Number of calls of sub under way on the calling thread.
static int calls_on_this_thread(const dlog_sub *sub) {
  int n = 0;
  for (const dlog_call_frame *f = t_calls; f; f = f->outer)
    if (f->sub == sub) n++;
  return n;
}

void kx_debug_log_unsubscribe(guint32 id) {
  if (id == 0 || !g_atomic_int_get(&g_dlog_created)) return;
  g_mutex_lock(&g_dlog_mutex);
  dlog_sub *sub = NULL;
  for (guint i = 0; i < g_dlog_subs->len; i++) {
    dlog_sub *s = (dlog_sub *)g_ptr_array_index(g_dlog_subs, i);
    if (s->id == id) {
      sub = s;
      g_ptr_array_remove_index(g_dlog_subs, i);  // keeps the order of the rest
      break;
    }
  }
  if (sub) {
    sub->removed = 1;
    // Wait for the calls on other threads; this thread's own calls cannot
    // return while it waits here.
    int own = calls_on_this_thread(sub);
    while (sub->in_flight > own) g_cond_wait(&g_dlog_cond, &g_dlog_mutex);
    sub_unref_locked(sub);
  }
  g_mutex_unlock(&g_dlog_mutex);
}

void kx_debug_log_snapshot(kx_dlog_listener callback, gpointer user_data) {
  if (!callback || !g_atomic_int_get(&g_dlog_created)) return;
  g_mutex_lock(&g_dlog_mutex);
  guint n = g_dlog_entries->length;
  kx_dlog_entry *copies = g_new0(kx_dlog_entry, n > 0 ? n : 1);
  guint i = 0;
  for (GList *l = g_dlog_entries->head; l; l = l->next, i++) {
    const kx_dlog_entry *e = (const kx_dlog_entry *)l->data;
    copies[i].time = e->time;
    copies[i].level = e->level;
    copies[i].category = g_strdup(e->category);
    copies[i].message = g_strdup(e->message);
  }
  g_mutex_unlock(&g_dlog_mutex);

  for (i = 0; i < n; i++) callback(&copies[i], user_data);
  for (i = 0; i < n; i++) {
    g_free(copies[i].category);
    g_free(copies[i].message);
  }
  g_free(copies);
}
