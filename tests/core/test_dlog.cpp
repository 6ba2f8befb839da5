// Debug log: the bounded queue, subscribers, snapshots and unsubscription
// against emits running on other threads.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/kx_core.h"

struct seen_entry {
  int64_t time;
  int32_t level;
  std::string category;
  std::string message;
};

static void collect(const kx_dlog_entry *e, gpointer data) {
  ((std::vector<seen_entry> *)data)->push_back({e->time, e->level, e->category, e->message});
}

static std::vector<seen_entry> snapshot(void) {
  std::vector<seen_entry> out;
  kx_debug_log_snapshot(collect, &out);
  return out;
}

static void count_calls(const kx_dlog_entry *, gpointer data) {
  ((std::atomic<int> *)data)->fetch_add(1);
}

TEST(DebugLog, LevelNames) {
  struct {
    int32_t level;
    const char *name;
  } cases[] = {
      {KX_DLOG_INFO, "info"},  {KX_DLOG_WARN, "warn"}, {KX_DLOG_ERROR, "error"},
      {KX_DLOG_RENDER, "render"}, {KX_DLOG_NET, "net"}, {KX_DLOG_JS, "js"},
      {6, "?"}, {7, "?"}, {-1, "?"},
  };
  for (const auto &c : cases) EXPECT_STREQ(kx_dlog_level_name(c.level), c.name) << c.level;
}

TEST(DebugLog, QueueKeepsLast1024InOrder) {
  kx_debug_log_init();
  kx_debug_log_init();  // a second call changes nothing
  for (int i = 0; i < 1030; i++) kx_debug_log_emit(KX_DLOG_RENDER, "cap", "m%d", i);
  std::vector<seen_entry> all = snapshot();
  ASSERT_EQ(all.size(), 1024u);
  for (size_t i = 0; i < all.size(); i++) {
    EXPECT_EQ(all[i].message, "m" + std::to_string(i + 6));
    EXPECT_EQ(all[i].category, "cap");
    EXPECT_EQ(all[i].level, KX_DLOG_RENDER);
    if (i > 0) {
      EXPECT_LE(all[i - 1].time, all[i].time);
    }
  }
}

TEST(DebugLog, NullCategoryAndFormatGiveEmptyStrings) {
  const char *no_format = NULL;
  kx_debug_log_emit(KX_DLOG_WARN, NULL, no_format);
  kx_debug_log_emit(KX_DLOG_JS, "js", "%s=%d", "x", 42);
  std::vector<seen_entry> all = snapshot();
  ASSERT_GE(all.size(), 2u);
  const seen_entry &a = all[all.size() - 2];
  const seen_entry &b = all[all.size() - 1];
  EXPECT_EQ(a.level, KX_DLOG_WARN);
  EXPECT_EQ(a.category, "");
  EXPECT_EQ(a.message, "");
  EXPECT_EQ(b.category, "js");
  EXPECT_EQ(b.message, "x=42");
  EXPECT_GT(a.time, 0);
}

TEST(DebugLog, NullCallbacksDoNothing) {
  EXPECT_EQ(kx_debug_log_subscribe(NULL, NULL), 0u);
  kx_debug_log_snapshot(NULL, NULL);
  kx_debug_log_unsubscribe(0);
}

// A process that never created the log: snapshot and unsubscribe do nothing,
// and the first two subscribers get ids 1 and 2. Runs in a fresh process.
TEST(DebugLogFreshProcess, IdsStartAtOneAndUncreatedLogIsQuiet) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::vector<seen_entry> seen;
        kx_debug_log_snapshot(collect, &seen);
        kx_debug_log_unsubscribe(1);
        std::atomic<int> calls{0};
        guint32 a = kx_debug_log_subscribe(count_calls, &calls);
        guint32 b = kx_debug_log_subscribe(count_calls, &calls);
        kx_debug_log_unsubscribe(a);
        guint32 c = kx_debug_log_subscribe(count_calls, &calls);  // ids are not reused
        kx_debug_log_emit(KX_DLOG_INFO, "t", "one");
        kx_debug_log_unsubscribe(b);
        kx_debug_log_unsubscribe(c);
        exit(seen.empty() && a == 1 && b == 2 && c == 3 && calls.load() == 2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DebugLog, UnsubscribeRemovesOnlyThatSubscriber) {
  std::atomic<int> first{0}, second{0};
  guint32 a = kx_debug_log_subscribe(count_calls, &first);
  guint32 b = kx_debug_log_subscribe(count_calls, &second);
  EXPECT_EQ(b, a + 1);
  kx_debug_log_emit(KX_DLOG_INFO, "t", "one");
  kx_debug_log_unsubscribe(a);
  kx_debug_log_unsubscribe(0);
  kx_debug_log_unsubscribe(0xFFFFFFF0u);  // not in use
  kx_debug_log_unsubscribe(a);            // already gone
  kx_debug_log_emit(KX_DLOG_INFO, "t", "two");
  EXPECT_EQ(first.load(), 1);
  EXPECT_EQ(second.load(), 2);
  kx_debug_log_unsubscribe(b);
  kx_debug_log_emit(KX_DLOG_INFO, "t", "three");
  EXPECT_EQ(second.load(), 2);
}

// The subscriber sees the entry before it is queued, with the log unlocked:
// it can take a snapshot and emit from inside the callback.
struct reentry_state {
  int depth = 0;
  bool outer_in_snapshot = true;
  std::vector<std::string> messages;
};

static void reentrant(const kx_dlog_entry *e, gpointer data) {
  reentry_state *st = (reentry_state *)data;
  st->messages.push_back(e->message);
  if (st->depth > 0) return;
  st->depth++;
  std::vector<seen_entry> all = snapshot();
  st->outer_in_snapshot = !all.empty() && all.back().message == e->message;
  kx_debug_log_emit(KX_DLOG_INFO, "reentry", "inner");
  st->depth--;
}

TEST(DebugLog, SubscriberMayEmitAndSnapshot) {
  reentry_state st;
  guint32 id = kx_debug_log_subscribe(reentrant, &st);
  kx_debug_log_emit(KX_DLOG_INFO, "reentry", "outer");
  kx_debug_log_unsubscribe(id);

  EXPECT_FALSE(st.outer_in_snapshot);
  ASSERT_EQ(st.messages.size(), 2u);
  EXPECT_EQ(st.messages[0], "outer");
  EXPECT_EQ(st.messages[1], "inner");
  std::vector<seen_entry> all = snapshot();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[all.size() - 2].message, "inner");  // the inner entry is queued first
  EXPECT_EQ(all[all.size() - 1].message, "outer");
}

// First subscriber removes the second during an emit: the second, already in
// that emit's copy, must be skipped. The third still runs.
struct removal_state {
  guint32 victim = 0;
  std::atomic<int> victim_calls{0};
  std::atomic<int> third_calls{0};
};

static void remover(const kx_dlog_entry *, gpointer data) {
  removal_state *st = (removal_state *)data;
  kx_debug_log_unsubscribe(st->victim);
}

static void victim(const kx_dlog_entry *, gpointer data) {
  ((removal_state *)data)->victim_calls++;
}

static void third(const kx_dlog_entry *, gpointer data) {
  ((removal_state *)data)->third_calls++;
}

TEST(DebugLog, RemovedSubscriberInCopyIsSkipped) {
  removal_state st;
  guint32 r = kx_debug_log_subscribe(remover, &st);
  st.victim = kx_debug_log_subscribe(victim, &st);
  guint32 t = kx_debug_log_subscribe(third, &st);
  kx_debug_log_emit(KX_DLOG_INFO, "t", "x");
  kx_debug_log_emit(KX_DLOG_INFO, "t", "y");
  EXPECT_EQ(st.victim_calls.load(), 0);
  EXPECT_EQ(st.third_calls.load(), 2);
  kx_debug_log_unsubscribe(r);
  kx_debug_log_unsubscribe(t);
}

struct self_state {
  guint32 id = 0;
  std::atomic<int> calls{0};
};

static void self_remover(const kx_dlog_entry *, gpointer data) {
  self_state *st = (self_state *)data;
  st->calls++;
  kx_debug_log_unsubscribe(st->id);  // must not wait for its own call
}

TEST(DebugLog, CallbackUnsubscribesItself) {
  self_state st;
  st.id = kx_debug_log_subscribe(self_remover, &st);
  kx_debug_log_emit(KX_DLOG_INFO, "t", "x");
  kx_debug_log_emit(KX_DLOG_INFO, "t", "y");
  EXPECT_EQ(st.calls.load(), 1);
}

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

struct emitters {
  std::atomic<int> stop{0};
  std::vector<GThread *> threads;
};

// Emits in short bursts with a pause between them: enough calls are in
// flight to race with unsubscribe, without starving the main thread on a
// machine with few cores.
static gpointer emit_loop(gpointer data) {
  emitters *em = (emitters *)data;
  for (int n = 1; !em->stop.load(); n++) {
    kx_debug_log_emit(KX_DLOG_NET, "race", "tick");
    if (n % 8 == 0) g_usleep(20);
  }
  return NULL;
}

static void start_emitters(emitters *em, int n) {
  for (int i = 0; i < n; i++) em->threads.push_back(g_thread_new("emitter", emit_loop, em));
}

static void stop_emitters(emitters *em) {
  em->stop.store(1);
  for (GThread *t : em->threads) g_thread_join(t);
  em->threads.clear();
}

// State of one subscription; signals its first call so the main thread can
// unsubscribe while emits are running.
struct race_state {
  GMutex mutex;
  GCond cond;
  int calls = 0;
  std::atomic<int> in_callback{0};
  std::atomic<int> closed{0};  // set once unsubscribe has returned
  std::atomic<int> late_calls{0};
  guint32 id = 0;
  int self_remove = 0;
  std::atomic<int> removing{0};  // a callback took on the unsubscribe
};

static void race_state_init(race_state *st) {
  g_mutex_init(&st->mutex);
  g_cond_init(&st->cond);
}

static void race_state_clear(race_state *st) {
  g_mutex_clear(&st->mutex);
  g_cond_clear(&st->cond);
}

static void race_callback(const kx_dlog_entry *, gpointer data) {
  race_state *st = (race_state *)data;
  if (st->closed.load()) st->late_calls++;
  st->in_callback++;
  g_mutex_lock(&st->mutex);
  int n = ++st->calls;
  g_cond_broadcast(&st->cond);
  g_mutex_unlock(&st->mutex);
  // Stay a little while so that unsubscribe often finds the call in flight.
  for (int i = 0; i < 50; i++) g_thread_yield();
  // One callback unsubscribes: a second one, on another thread at the same
  // moment, would find the id gone and return before the first one's wait.
  if (st->self_remove && n >= 3 && !st->removing.exchange(1)) {
    kx_debug_log_unsubscribe(st->id);
    st->closed.store(1);
    g_mutex_lock(&st->mutex);
    g_cond_broadcast(&st->cond);
    g_mutex_unlock(&st->mutex);
  }
  st->in_callback--;
}

static void wait_for_calls(race_state *st, int n) {
  g_mutex_lock(&st->mutex);
  while (st->calls < n) g_cond_wait(&st->cond, &st->mutex);
  g_mutex_unlock(&st->mutex);
}

TEST(DebugLogThreads, UnsubscribeWaitsForCallsOnOtherThreads) {
  emitters em;
  start_emitters(&em, 4);
  const int rounds = 200;
  std::vector<race_state *> states;
  for (int round = 0; round < rounds; round++) {
    race_state *st = new race_state;
    race_state_init(st);
    states.push_back(st);
    st->id = kx_debug_log_subscribe(race_callback, st);
    wait_for_calls(st, 1 + round % 3);
    kx_debug_log_unsubscribe(st->id);
    // No call of this subscriber may still be running, nor start later.
    EXPECT_EQ(st->in_callback.load(), 0) << "round " << round;
    st->closed.store(1);
  }
  stop_emitters(&em);
  for (race_state *st : states) {
    EXPECT_EQ(st->late_calls.load(), 0);
    race_state_clear(st);
    delete st;
  }
}

TEST(DebugLogThreads, SelfUnsubscribeOnEmittingThreads) {
  emitters em;
  start_emitters(&em, 4);
  const int rounds = 100;
  std::vector<race_state *> states;
  for (int round = 0; round < rounds; round++) {
    race_state *st = new race_state;
    race_state_init(st);
    st->self_remove = 1;
    states.push_back(st);
    // The callback reads the id only after taking st->mutex, so holding it
    // here makes the id visible before the callback can use it.
    g_mutex_lock(&st->mutex);
    st->id = kx_debug_log_subscribe(race_callback, st);
    g_mutex_unlock(&st->mutex);
    g_mutex_lock(&st->mutex);
    while (!st->closed.load()) g_cond_wait(&st->cond, &st->mutex);
    g_mutex_unlock(&st->mutex);
  }
  stop_emitters(&em);
  for (race_state *st : states) {
    EXPECT_EQ(st->late_calls.load(), 0);
    EXPECT_EQ(st->in_callback.load(), 0);
    race_state_clear(st);
    delete st;
  }
}

// Unsubscribing other subscribers from inside a callback while other threads
// emit: the removed callbacks stop, nothing deadlocks.
struct cross_state {
  std::atomic<guint32> target{0};
  std::atomic<int> removals{0};
};

static void cross_remover(const kx_dlog_entry *, gpointer data) {
  cross_state *cs = (cross_state *)data;
  guint32 id = cs->target.exchange(0);
  if (id) {
    kx_debug_log_unsubscribe(id);
    cs->removals++;
  }
}

TEST(DebugLogThreads, CallbackUnsubscribesAnotherWhileEmitsRun) {
  emitters em;
  start_emitters(&em, 4);
  cross_state cs;
  guint32 remover_id = kx_debug_log_subscribe(cross_remover, &cs);
  for (int round = 0; round < 100; round++) {
    race_state *st = new race_state;
    race_state_init(st);
    st->id = kx_debug_log_subscribe(race_callback, st);
    wait_for_calls(st, 1);
    int before = cs.removals.load();
    cs.target.store(st->id);
    // The remover runs on an emitting thread; wait until its unsubscribe
    // has returned.
    while (cs.removals.load() == before) g_thread_yield();
    EXPECT_EQ(st->in_callback.load(), 0) << "round " << round;
    // Nothing may touch st any more, although emitters may still hold copies
    // of the subscriber list naming it: free it at once (AddressSanitizer
    // reports any later call).
    race_state_clear(st);
    delete st;
  }
  kx_debug_log_unsubscribe(remover_id);
  stop_emitters(&em);
}
