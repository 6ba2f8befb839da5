// Transfer places: at most six transfers of one origin at a time, over all
// threads. A table from lower-cased origin to its running count and a
// condition on which waiters sleep.
#include "net/net_internal.h"

// A caller takes a place before its transfer and gives it back afterwards under the same origin.
// One mutex guards the table and every count, and entries stay at count zero until the whole table
// is freed.
enum { kPlacesPerOrigin = 6, kWaitStepUs = 250 * 1000 };

struct kx_origin_slot {
  int32_t running;
  GCond cond;
};

static GMutex g_origin_lock;
static GHashTable *g_origins = NULL;

static void origin_slot_free(gpointer data) {
  kx_origin_slot *slot = (kx_origin_slot *)data;
  g_cond_clear(&slot->cond);
  g_free(slot);
}

// Returns 1 with a place held, or 0 without one on cancellation or shutdown. A null or empty
// origin gets 1 uncounted, and release ignores it likewise.
int kx_net_take_origin_slot(const char *origin, GCancellable *cancellable) {
  if (!origin || !*origin) return 1;
  char *key = g_ascii_strdown(origin, -1);
  g_mutex_lock(&g_origin_lock);
  if (!g_origins) g_origins = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, origin_slot_free);
  kx_origin_slot *slot = (kx_origin_slot *)g_hash_table_lookup(g_origins, key);
  if (!slot) {
    slot = g_new0(kx_origin_slot, 1);
    g_cond_init(&slot->cond);
    g_hash_table_insert(g_origins, g_strdup(key), slot);
  }
  while (slot->running >= kPlacesPerOrigin) {
    if ((cancellable && g_cancellable_is_cancelled(cancellable)) || kx_net_stopping()) {
      g_mutex_unlock(&g_origin_lock);
      g_free(key);
      return 0;
    }
    // Neither cancellation nor shutdown signals this condition, so the wait ends within about 250
    // ms to check both again.
    g_cond_wait_until(&slot->cond, &g_origin_lock, g_get_monotonic_time() + kWaitStepUs);
  }
  slot->running++;
  g_mutex_unlock(&g_origin_lock);
  g_free(key);
  return 1;
}

void kx_net_release_origin_slot(const char *origin) {
  if (!origin || !*origin) return;
  char *key = g_ascii_strdown(origin, -1);
  g_mutex_lock(&g_origin_lock);
  kx_origin_slot *slot = g_origins ? (kx_origin_slot *)g_hash_table_lookup(g_origins, key) : NULL;
  // A count of -1 would let seven transfers in, so a release at zero changes nothing.
  if (slot && slot->running > 0) {
    slot->running--;
    g_cond_signal(&slot->cond);
  }
  g_mutex_unlock(&g_origin_lock);
  g_free(key);
}

int kx_net_origin_slots_in_use(const char *origin) {
  if (!origin || !*origin) return 0;
  char *key = g_ascii_strdown(origin, -1);
  g_mutex_lock(&g_origin_lock);
  kx_origin_slot *slot = g_origins ? (kx_origin_slot *)g_hash_table_lookup(g_origins, key) : NULL;
  int n = slot ? slot->running : 0;
  g_mutex_unlock(&g_origin_lock);
  g_free(key);
  return n;
}

// Freeing a slot clears its condition, so no thread may still be waiting; kx_net_shutdown calls
// this after transfers_stop.
void kx_net_origin_table_free(void) {
  g_mutex_lock(&g_origin_lock);
  g_clear_pointer(&g_origins, g_hash_table_destroy);
  g_mutex_unlock(&g_origin_lock);
}
