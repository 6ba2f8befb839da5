// The script context: evaluation results and error texts, budgets and
// halting, the memory cap, the microtask drain, unhandled rejections,
// class ids across runtimes, contexts freed from their own callbacks, and
// contexts run nested inside another context's main-loop pump.
#include <gtest/gtest.h>

#include <string.h>

#include "tests/script/js_page.h"

namespace {

class ScriptContext : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = *kx_config_get();
  }
  void TearDown() override {
    kx_config_mut()->js_eval_budget_ms = saved_.js_eval_budget_ms;
    kx_config_mut()->js_memory_cap_mb = saved_.js_memory_cap_mb;
  }
  kx_config saved_;
};

double seconds_since(int64_t start) {
  return (double)(g_get_monotonic_time() - start) / G_USEC_PER_SEC;
}

TEST_F(ScriptContext, EvaluationResultsAndErrorTexts) {
  struct Case {
    const char *source;
    const char *expected;
  };
  const Case cases[] = {
      {"1+1", "2"},
      {"'a' + 'b'", "ab"},
      {"undefined", "undefined"},
      {"null", "null"},
      {"({})", "[object Object]"},
      {"[1, [2, 3]]", "1,2,3"},
      {"throw 1", "error: 1"},
      {"throw new Error()", "error: Error"},
      {"throw new RangeError('far')", "error: RangeError: far"},
      {"throw ''", "error: (no message)"},
      {"null.x", "error: TypeError: cannot read property 'x' of null"},
      {"({toString() { throw 2 }})", "undefined"},
      {"var kept = 4", "undefined"},
      {"kept * 2", "8"},
  };
  kx_test_js page;
  ASSERT_NE(page.js, nullptr);
  for (const Case &c : cases) EXPECT_EQ(page.eval(c.source), c.expected) << c.source;
  EXPECT_EQ(page.eval("let x = ;").rfind("error: SyntaxError", 0), 0u);
  EXPECT_TRUE(page.lines.empty());
}

TEST_F(ScriptContext, NullAndHaltedContextsGiveNull) {
  EXPECT_EQ(kx_js_eval_source(nullptr, "1", nullptr), nullptr);
  EXPECT_STREQ(kx_js_current_url(nullptr), "");
  EXPECT_EQ(kx_js_is_halted(nullptr), 0);
  EXPECT_EQ(kx_js_consume_mutated(nullptr), 0);
  kx_js_free(nullptr);

  kx_test_js page;
  EXPECT_EQ(kx_js_eval_source(page.js, nullptr, nullptr), nullptr);
  EXPECT_STREQ(kx_js_current_url(page.js), "");
  EXPECT_STREQ(kx_js_engine_name(), "QuickJS (bytecode)");
  EXPECT_EQ(kx_js_is_halted(page.js), 0);
  kx_js_halt(page.js);
  EXPECT_EQ(kx_js_is_halted(page.js), 1);
  EXPECT_EQ(page.eval("1+1"), "<null>");
  EXPECT_EQ(kx_js_run_animation_frame(page.js), 0);
}

TEST_F(ScriptContext, BudgetInterruptsEndlessLoopAndContextStaysUsable) {
  kx_config_mut()->js_eval_budget_ms = 200;
  kx_test_js page;
  int64_t start = g_get_monotonic_time();
  EXPECT_EQ(page.eval("for(;;){}"), "error: InternalError: interrupted");
  EXPECT_LT(seconds_since(start), 1.0);
  EXPECT_EQ(kx_js_is_halted(page.js), 0);
  EXPECT_EQ(page.eval("2+3"), "5");
}

// Runs `source` under the entry protocol (a fresh budget, and the hard
// limit, which halts the context when it is what ends the run); gives
// "done" or "error: " and the exception's text.
std::string run_entry(kx_js *js, const char *source) {
  kx_js_entry entry;
  if (!kx_js_entry_begin(js, &entry)) return "<refused>";
  JSValue result = JS_Eval(js->context, source, strlen(source), "<loop>", JS_EVAL_TYPE_GLOBAL);
  std::string out = "done";
  if (JS_IsException(result)) {
    JSValue exception = JS_GetException(js->context);
    char *text = kx_js_exception_text(js->context, exception, 0);
    out = std::string("error: ") + text;
    g_free(text);
    JS_FreeValue(js->context, exception);
  }
  JS_FreeValue(js->context, result);
  kx_js_entry_end(js, &entry);
  return out;
}

// Loops whose time goes to builtins, each under a one-second budget: a
// costly call (the engine polls only at calls and backward jumps, and read
// the clock once every 10,000 polls), sorts (whose comparisons ran with no
// poll at all), and builtins that walk a proxy or an array-like of a
// length no memory holds. Each is stopped by the budget with its error,
// not by the hard limit (which would halt the context), and the context
// goes on.
TEST_F(ScriptContext, BudgetStopsLoopsSpentInBuiltins) {
  struct Case {
    const char *name;
    const char *setup;  // run first under the longest budget
    const char *loop;
  };
  const Case cases[] = {
      {"a costly call", "var big = []; for (let i = 0; i < 2e6; i++) big.push(i);",
       "for (;;) big.slice();"},
      {"sort", "var big = []; for (let i = 0; i < 250000; i++) big.push((i * 7919) % 250000);",
       "for (;;) big.slice().sort();"},
      {"reverse over a proxy", "var p = new Proxy({length: 2 ** 53 - 1}, {});",
       "Array.prototype.reverse.call(p);"},
      {"join", "", "Array.prototype.join.call({length: 2 ** 53 - 1}, '');"},
      {"fill", "", "Array.prototype.fill.call({length: 2 ** 53 - 1}, 0);"},
      {"copyWithin", "", "Array.prototype.copyWithin.call({length: 2 ** 53 - 1}, 0, 1);"},
  };
  for (const Case &c : cases) {
    kx_config_mut()->js_eval_budget_ms = 60000;
    kx_test_js page;
    ASSERT_EQ(run_entry(page.js, c.setup), "done") << c.name;
    kx_config_mut()->js_eval_budget_ms = 1000;
    EXPECT_EQ(run_entry(page.js, c.loop), "error: InternalError: interrupted") << c.name;
    EXPECT_EQ(kx_js_is_halted(page.js), 0) << c.name;
    EXPECT_EQ(page.eval("2+3"), "5") << c.name;
  }
}

// A failsafe for tests whose fault would be an endless loop: halts the
// context from the main-loop pump after a few seconds.
struct Failsafe {
  kx_js *js;
  guint source;
};

gboolean halt_later(gpointer data) {
  Failsafe *failsafe = static_cast<Failsafe *>(data);
  kx_js_halt(failsafe->js);
  failsafe->source = 0;
  return G_SOURCE_REMOVE;
}

void nest_on_line(kx_test_js *page, const char *line) {
  if (strcmp(line, "nest") == 0) page->lines.push_back(page->eval("40+2"));
}

int64_t g_seen_budget_us = 0;

JSValue record_budget(JSContext *ctx, JSValueConst, int, JSValueConst *) {
  kx_js *js = kx_js_from_context(ctx);
  g_seen_budget_us = js->budget_deadline - g_get_monotonic_time();
  return JS_UNDEFINED;
}

TEST_F(ScriptContext, BudgetAndMemoryCapComeFromTheConfiguration) {
  struct Case {
    int32_t setting_ms;
    int64_t budget_ms;
  };
  const Case cases[] = {{0, 5000}, {-3, 5000}, {120000, 60000}, {250, 250}, {60000, 60000}};
  for (const Case &c : cases) {
    kx_config_mut()->js_eval_budget_ms = c.setting_ms;
    kx_test_js page;
    page.define("recordBudget", record_budget, 0);
    g_seen_budget_us = -1;
    page.eval("recordBudget()");
    EXPECT_LE(g_seen_budget_us, c.budget_ms * 1000) << c.setting_ms;
    EXPECT_GT(g_seen_budget_us, c.budget_ms * 1000 - 500000) << c.setting_ms;
  }
  struct Cap {
    int32_t setting_mb;
    uint64_t bytes;
  };
  const Cap caps[] = {{0, 2048ull << 20}, {4096, 4096ull << 20}, {64, 64ull << 20}};
  for (const Cap &c : caps) {
    kx_config_mut()->js_memory_cap_mb = c.setting_mb;
    kx_test_js page;
    JSMemoryUsage usage;
    JS_ComputeMemoryUsage(page.js->runtime, &usage);
    EXPECT_EQ((uint64_t)usage.malloc_limit, c.bytes) << c.setting_mb;
  }
}

void count_mutation(void *ud) {
  ++*static_cast<int *>(ud);
}

TEST_F(ScriptContext, EntryProtocolKeepsTheOuterDeadlineAndReportsMutations) {
  int mutations = 0;
  kx_js *js = kx_js_new(nullptr, nullptr, count_mutation, &mutations, nullptr, nullptr);
  kx_js_entry outer, inner;
  ASSERT_TRUE(kx_js_entry_begin(js, &outer));
  int64_t outer_deadline = js->budget_deadline;
  int64_t hard = js->hard_deadline;
  EXPECT_NE(outer_deadline, 0);
  EXPECT_GE(hard, outer_deadline);
  g_usleep(2000);
  ASSERT_TRUE(kx_js_entry_begin(js, &inner));
  EXPECT_EQ(js->budget_deadline, outer_deadline);
  EXPECT_EQ(js->hard_deadline, hard);
  js->dom_mutated = 1;
  EXPECT_TRUE(kx_js_entry_end(js, &inner));
  EXPECT_EQ(mutations, 1);
  EXPECT_EQ(js->dom_mutated, 0);
  EXPECT_EQ(js->budget_deadline, outer_deadline);
  EXPECT_TRUE(kx_js_entry_end(js, &outer));
  EXPECT_EQ(js->budget_deadline, 0);
  EXPECT_EQ(js->hard_deadline, 0);
  EXPECT_EQ(mutations, 1);
  kx_js_free(js);
}

TEST_F(ScriptContext, HardDeadlineHaltsTheContextForGood) {
  kx_test_js page;
  kx_js *js = page.js;
  kx_js_entry entry;
  ASSERT_TRUE(kx_js_entry_begin(js, &entry));
  // As if this entry had run for a minute already.
  js->hard_deadline = g_get_monotonic_time() + 50000;
  const char loop[] = "for (;;) {}";
  JSValue result = JS_Eval(js->context, loop, strlen(loop), "<timer>", 0);
  EXPECT_TRUE(JS_IsException(result));
  JS_FreeValue(js->context, JS_GetException(js->context));
  EXPECT_EQ(kx_js_is_halted(js), 1);
  EXPECT_TRUE(kx_js_entry_end(js, &entry));
  EXPECT_EQ(js->hard_deadline, 0);
  EXPECT_FALSE(kx_js_entry_begin(js, &entry));
  EXPECT_EQ(page.eval("1"), "<null>");
}

TEST_F(ScriptContext, NestedEvaluationRestoresOuterBudget) {
  kx_config_mut()->js_eval_budget_ms = 200;
  kx_test_js page;
  page.on_line = nest_on_line;
  Failsafe failsafe = {page.js, 0};
  failsafe.source = g_timeout_add(5000, halt_later, &failsafe);
  int64_t start = g_get_monotonic_time();
  EXPECT_EQ(page.eval("console.log('nest'); for(;;){}"), "error: InternalError: interrupted");
  EXPECT_LT(seconds_since(start), 1.0);
  if (failsafe.source) g_source_remove(failsafe.source);
  ASSERT_EQ(page.lines.size(), 2u);
  EXPECT_EQ(page.lines[1], "42");
  EXPECT_EQ(kx_js_is_halted(page.js), 0);
}

TEST_F(ScriptContext, MemoryCapStopsAllocationAndContextStaysUsable) {
  kx_config_mut()->js_memory_cap_mb = 8;
  kx_test_js page;
  ASSERT_NE(page.js, nullptr);
  // Large blocks: the allocation that fails leaves the engine room to make
  // its out-of-memory error (with small ones, what is left may not hold it,
  // and the error thrown is lost).
  std::string result = page.eval("let a = []; for (;;) a.push(new Array(100000).fill(1)); 0");
  EXPECT_NE(result.find("out of memory"), std::string::npos) << result;
  EXPECT_EQ(page.eval("a = null; 6*7"), "42");
}

// ---------------------------------------------------------------------------
// Microtasks and rejections
// ---------------------------------------------------------------------------

JSValue throwing_job(JSContext *ctx, int argc, JSValueConst *argv) {
  (void)argc;
  (void)argv;
  return JS_ThrowTypeError(ctx, "boom");
}

JSValue logging_job(JSContext *ctx, int argc, JSValueConst *argv) {
  (void)argc;
  (void)argv;
  JSValue text = JS_NewString(ctx, "second job");
  kx_js_emit(kx_js_from_context(ctx), "", ctx, 1, &text);
  JS_FreeValue(ctx, text);
  return JS_UNDEFINED;
}

TEST_F(ScriptContext, ThrowingJobIsReportedAndEndsTheDrain) {
  kx_test_js page;
  JS_EnqueueJob(page.js->context, throwing_job, 0, nullptr);
  JS_EnqueueJob(page.js->context, logging_job, 0, nullptr);
  kx_drain_microtasks(page.js);
  ASSERT_EQ(page.lines.size(), 1u);
  EXPECT_EQ(page.lines[0].rfind("[error] microtask threw: TypeError: boom", 0), 0u) << page.lines[0];
  kx_drain_microtasks(page.js);
  ASSERT_EQ(page.lines.size(), 2u);
  EXPECT_EQ(page.lines[1], "second job");
}

TEST_F(ScriptContext, DrainStopsAtItsJobLimitAndGoesOnAtTheNext) {
  // The longest budget, so that only the job limit ends the first drain.
  kx_config_mut()->js_eval_budget_ms = 60000;
  kx_test_js page;
  page.eval("var n = 0; function step() { if (++n < 150000) Promise.resolve().then(step) } step()");
  ASSERT_EQ(page.lines.size(), 1u);
  EXPECT_EQ(page.lines[0], "[warning] microtask drain hit safety limit");
  EXPECT_EQ(page.eval("n < 150000"), "true");
  kx_drain_microtasks(page.js);
  EXPECT_EQ(page.eval("n"), "150000");
  EXPECT_EQ(page.lines.size(), 1u);
}

TEST_F(ScriptContext, UnhandledRejectionsAreReportedOnlyWhenStillUnhandled) {
  struct Case {
    const char *source;
    const char *expected;  // the one line, or NULL for none
  };
  const Case cases[] = {
      {"Promise.reject(5)", "[unhandled rejection] 5"},
      {"Promise.reject(5).catch(() => {})", NULL},
      {"Promise.reject(5).then(null, () => {})", NULL},
      {"var p = Promise.reject(1); Promise.resolve().then(() => p.catch(() => {}))", NULL},
      {"(async () => { throw 'a' })()", "[unhandled rejection] a"},
      {"Promise.resolve().then(() => { throw 'late' })", "[unhandled rejection] late"},
      {"Promise.reject({k: 1})", "[unhandled rejection]  {\"k\":1}"},
      {"new Promise((resolve, reject) => reject(undefined))", "[unhandled rejection] undefined"},
  };
  for (const Case &c : cases) {
    kx_test_js page;
    page.eval(c.source);
    if (c.expected) {
      ASSERT_EQ(page.lines.size(), 1u) << c.source;
      EXPECT_EQ(page.lines[0], c.expected) << c.source;
    } else {
      EXPECT_TRUE(page.lines.empty()) << c.source << ": " << page.lines[0];
    }
  }
  kx_test_js page;
  page.eval("Promise.reject(new Error('x'))");
  ASSERT_EQ(page.lines.size(), 1u);
  EXPECT_EQ(page.lines[0].rfind("[unhandled rejection]  Error: x\n", 0), 0u) << page.lines[0];
}

// ---------------------------------------------------------------------------
// Class ids across runtimes
// ---------------------------------------------------------------------------

TEST_F(ScriptContext, ClassIdsAreTakenOnceAndRegisteredInEveryRuntime) {
  kx_test_js first;
  kx_test_js second;
  JSClassID ids[KX_JS_CLASS_COUNT];
  for (int slot = 0; slot < KX_JS_CLASS_COUNT; slot++) {
    ids[slot] = kx_js_class_id(slot);
    EXPECT_NE(ids[slot], 0u) << kx_js_class_name(slot);
    for (int other = 0; other < slot; other++) EXPECT_NE(ids[slot], ids[other]);
    EXPECT_TRUE(JS_IsRegisteredClass(first.js->runtime, ids[slot]));
    EXPECT_TRUE(JS_IsRegisteredClass(second.js->runtime, ids[slot]));
  }
  // An id asked for later in a later runtime never repeats one of the table.
  JSClassID fresh = 0;
  JS_NewClassID(second.js->runtime, &fresh);
  for (int slot = 0; slot < KX_JS_CLASS_COUNT; slot++) EXPECT_NE(fresh, ids[slot]);
  // An object of a class first made in the second runtime has that class.
  JSValue bitmap = JS_NewObjectClass(second.js->context, ids[KX_JS_CLASS_IMAGE_BITMAP]);
  int marker = 0;
  JS_SetOpaque(bitmap, &marker);
  EXPECT_EQ(JS_GetOpaque(bitmap, ids[KX_JS_CLASS_IMAGE_BITMAP]), &marker);
  EXPECT_EQ(JS_GetOpaque(bitmap, ids[KX_JS_CLASS_ELEMENT]), nullptr);
  JS_FreeValue(second.js->context, bitmap);
  // A MutationObserver first made in the second runtime carries the id the
  // table took for it, and no later id of that runtime repeats it.
  const char src[] = "new MutationObserver(function () {})";
  JSValue observer = JS_Eval(second.js->context, src, sizeof src - 1, "<test>", JS_EVAL_TYPE_GLOBAL);
  EXPECT_EQ(JS_GetClassID(observer), ids[KX_JS_CLASS_MUTATION_OBSERVER]);
  JS_FreeValue(second.js->context, observer);
  JSClassID later = 0;
  JS_NewClassID(second.js->runtime, &later);
  EXPECT_NE(later, ids[KX_JS_CLASS_MUTATION_OBSERVER]);
  EXPECT_NE(later, ids[KX_JS_CLASS_NODE_LIST]);
  EXPECT_EQ(kx_js_class_id(KX_JS_CLASS_COUNT), 0u);
  EXPECT_EQ(kx_js_class_name(-1), nullptr);
}

// ---------------------------------------------------------------------------
// Freeing from inside, nesting
// ---------------------------------------------------------------------------

// A context freed from inside its own code goes from a main-loop idle.
void run_idles(void) {
  while (g_main_context_iteration(NULL, FALSE)) {
  }
}

void free_on_line(kx_test_js *page, const char *line) {
  (void)line;
  kx_js_free(page->js);
}

TEST_F(ScriptContext, ContextFreedFromItsOwnLogCallback) {
  kx_test_js *page = new kx_test_js();
  page->on_line = free_on_line;
  std::string result = page->eval("console.log('bye'); for (;;) {}");
  EXPECT_EQ(result, "error: InternalError: interrupted");
  ASSERT_EQ(page->lines.size(), 1u);
  // The context is gone; the wrapper must not free it again.
  page->js = nullptr;
  delete page;
  run_idles();
}

gboolean free_from_pump(gpointer data) {
  kx_test_js *page = static_cast<kx_test_js *>(data);
  kx_js_free(page->js);
  return G_SOURCE_REMOVE;
}

TEST_F(ScriptContext, ContextFreedFromTheMainLoopPump) {
  kx_test_js *page = new kx_test_js();
  g_idle_add(free_from_pump, page);
  int64_t start = g_get_monotonic_time();
  EXPECT_EQ(page->eval("for (;;) {}"), "error: InternalError: interrupted");
  EXPECT_LT(seconds_since(start), 1.0);
  page->js = nullptr;
  delete page;
  run_idles();
}

// A tab closed while its page's script waits in a native's nested main loop
// (a permission prompt, a page pumping the loop): the tab frees the script
// context and then its document inside that loop. The context outlives the
// script, which unwinds without reaching the document or the tab's
// callbacks, and goes once the outermost host call has returned.
struct closing_tab {
  kx_test_js *page;
  kx_node *doc;
  int mutated_calls;
  int loop_runs;
  int detached_seen;  // what the native saw after its loop
  int finalized;      // the engine's objects were released
};

closing_tab *g_closing = nullptr;

void canary_finalizer(JSRuntime *rt, JSValue value) {
  (void)rt, (void)value;
  if (g_closing) g_closing->finalized = 1;
}

void count_mutated(void *ud) {
  static_cast<closing_tab *>(ud)->mutated_calls++;
}

struct nested_close {
  closing_tab *tab;
  GMainLoop *loop;
};

gboolean close_tab_in_loop(gpointer data) {
  nested_close *close = static_cast<nested_close *>(data);
  kx_js_free(close->tab->page->js);
  kx_node_free(close->tab->doc);
  close->tab->doc = nullptr;
  g_main_loop_quit(close->loop);
  return G_SOURCE_REMOVE;
}

// nest(): runs a nested main loop in which the tab closes, then reports
// whether the context it returns to has let go of the page.
JSValue nest(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  kx_js *js = kx_js_from_context(ctx);
  nested_close close = {g_closing, g_main_loop_new(NULL, FALSE)};
  g_idle_add(close_tab_in_loop, &close);
  g_main_loop_run(close.loop);
  g_main_loop_unref(close.loop);
  g_closing->loop_runs++;
  g_closing->detached_seen = js->closing && js->halted && !js->document_root && !js->log_cb &&
                             !js->mutated_cb && !g_closing->finalized;
  js->dom_mutated = 1;
  return JS_UNDEFINED;
}

TEST_F(ScriptContext, ContextFreedInANestedLoopGoesAfterTheScript) {
  struct Case {
    const char *name;
    int through_entry;  // 1: a host call under the entry protocol, else an evaluation
  };
  const Case cases[] = {{"evaluation", 0}, {"entry protocol", 1}};
  for (const Case &c : cases) {
    closing_tab tab = {};
    g_closing = &tab;
    tab.page = new kx_test_js();
    kx_js *js = tab.page->js;
    tab.doc = kx_html_parse("<!DOCTYPE html><body><p id=a>text</p></body>", -1);
    js->document_root = tab.doc;
    js->mutated_cb = count_mutated;
    js->mutated_ud = &tab;
    JSClassID canary_class = 0;
    JS_NewClassID(js->runtime, &canary_class);
    JSClassDef def = {};
    def.class_name = "Canary";
    def.finalizer = canary_finalizer;
    JS_NewClass(js->runtime, canary_class, &def);
    JSValue global = JS_GetGlobalObject(js->context);
    JS_SetPropertyStr(js->context, global, "canary", JS_NewObjectClass(js->context, canary_class));
    JS_FreeValue(js->context, global);
    tab.page->define("nest", nest, 0);
    const char body[] = "nest(); console.log('after the loop'); for (;;) {}";
    if (!c.through_entry) {
      EXPECT_EQ(tab.page->eval(body), "error: InternalError: interrupted") << c.name;
    } else {
      tab.page->eval("function run() { nest(); console.log('after the loop'); for (;;) {} }");
      kx_js_entry entry;
      ASSERT_TRUE(kx_js_entry_begin(js, &entry)) << c.name;
      JSValue scope = JS_GetGlobalObject(js->context);
      JSValue fn = JS_GetPropertyStr(js->context, scope, "run");
      JSValue result = JS_Call(js->context, fn, scope, 0, nullptr);
      EXPECT_TRUE(JS_IsException(result)) << c.name;
      JS_FreeValue(js->context, JS_GetException(js->context));
      JS_FreeValue(js->context, result);
      JS_FreeValue(js->context, fn);
      JS_FreeValue(js->context, scope);
      // The host call sees the context as gone.
      EXPECT_EQ(kx_js_entry_end(js, &entry), 0) << c.name;
    }
    EXPECT_EQ(tab.loop_runs, 1) << c.name;
    EXPECT_EQ(tab.detached_seen, 1) << c.name;
    EXPECT_TRUE(tab.page->lines.empty()) << c.name;
    EXPECT_EQ(tab.mutated_calls, 0) << c.name;
    // Still there after the script returned; freed by the main loop.
    EXPECT_EQ(tab.finalized, 0) << c.name;
    tab.page->js = nullptr;
    delete tab.page;
    run_idles();
    EXPECT_EQ(tab.finalized, 1) << c.name;
    g_closing = nullptr;
  }
}

const char k_depth_probe[] = "var d = 0; function r() { d++; r() } try { r() } catch (e) {} d";

int probe_depth(kx_js *js) {
  char *out = kx_js_eval_source(js, k_depth_probe, nullptr);
  int depth = out ? atoi(out) : -1;
  g_free(out);
  return depth;
}

// Makes a context about `levels` x 4 KiB deeper in the stack than the caller.
kx_js *new_context_deep(int levels) {
  volatile char pad[4096];
  pad[0] = (char)levels;
  if (levels > 0) {
    kx_js *js = new_context_deep(levels - 1);
    pad[1] = pad[0];
    return js;
  }
  return kx_js_new(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(ScriptContext, StackLimitIsMeasuredFromEachEntry) {
  kx_js *shallow = kx_js_new(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  kx_js *deep = new_context_deep(128);
  int shallow_depth = probe_depth(shallow);
  int deep_depth = probe_depth(deep);
  ASSERT_GT(shallow_depth, 100);
  // The same entry point gives the same room, wherever the context was made.
  EXPECT_LT(abs(deep_depth - shallow_depth), shallow_depth / 10)
      << shallow_depth << " vs " << deep_depth;
  kx_js_free(shallow);
  kx_js_free(deep);
}

struct NestedRun {
  kx_js *inner;
  std::string result;
  int runs;
};

gboolean run_inner(gpointer data) {
  NestedRun *run = static_cast<NestedRun *>(data);
  char *out = kx_js_eval_source(run->inner, "function f(n) { return n ? f(n - 1) + 1 : 0 } f(50)",
                                nullptr);
  run->result = out ? out : "<null>";
  g_free(out);
  run->runs++;
  return G_SOURCE_REMOVE;
}

TEST_F(ScriptContext, AnotherContextRunsInsideThePumpButNotThePumpingOne) {
  kx_config_mut()->js_eval_budget_ms = 400;
  kx_test_js outer;
  NestedRun run = {kx_js_new(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), "", 0};
  g_idle_add(run_inner, &run);
  EXPECT_EQ(outer.eval("for (;;) {}"), "error: InternalError: interrupted");
  EXPECT_EQ(run.runs, 1);
  EXPECT_EQ(run.result, "50");
  kx_js_free(run.inner);
}

gboolean eval_outer_from_pump(gpointer data) {
  NestedRun *run = static_cast<NestedRun *>(data);
  char *out = kx_js_eval_source(run->inner, "1", nullptr);
  run->result = out ? out : "<null>";
  g_free(out);
  run->runs++;
  return G_SOURCE_REMOVE;
}

TEST_F(ScriptContext, PumpingContextRefusesEntries) {
  kx_config_mut()->js_eval_budget_ms = 400;
  kx_test_js outer;
  NestedRun run = {outer.js, "", 0};
  g_idle_add(eval_outer_from_pump, &run);
  EXPECT_EQ(outer.eval("for (;;) {}"), "error: InternalError: interrupted");
  EXPECT_EQ(run.runs, 1);
  EXPECT_EQ(run.result, "<null>");
}

// ---------------------------------------------------------------------------
// Teardown
// ---------------------------------------------------------------------------

TEST_F(ScriptContext, TeardownReleasesEverythingTheEngineHolds) {
  // JS_FreeRuntime asserts on leaked objects in test builds; these leave
  // pending reactions, unresolved promises, rejections and cycles behind.
  kx_test_js page;
  page.eval(
      "globalThis.pending = new Promise(() => {});"
      "var o = {}; o.self = o;"
      "console.count('x'); console.time('t');"
      "Promise.resolve().then(() => new Promise(() => {}));");
  JS_EnqueueJob(page.js->context, logging_job, 0, nullptr);
  page.eval("globalThis.late = Promise.reject(7); 0");
  page.js->history_state = JS_NewObject(page.js->context);
}

// The array searches stopped by the time budget between two elements free
// each element once: the interrupt check at the top of a round must not
// free again the element of the round before. The engine asks the budget
// only every so many checks, so which check sees the deadline depends on
// how many ran before: each search runs in loops whose rounds have an even
// and an odd number of checks, with one check more or less before them,
// so that one of the runs stops at the search's own check. An element
// freed twice is used after its free by the reading afterwards and by the
// context's teardown, which the sanitizer build reports.
TEST_F(ScriptContext, SearchesStoppedByTheBudgetFreeEachElementOnce) {
  const char *const searches[] = {"find", "findIndex", "findLast", "findLastIndex"};
  const char *const loops[] = {
      "for (;;) a.SEARCH(x => x.i === -1);",
      "(() => 0)(); for (;;) a.SEARCH(x => x.i === -1);",
      "for (;;) { a.SEARCH(x => x.i === -1); (() => 0)(); }",
      "(() => 0)(); for (;;) { a.SEARCH(x => x.i === -1); (() => 0)(); }",
  };
  for (const char *search : searches) {
    for (const char *loop : loops) {
      std::string source = loop;
      source.replace(source.find("SEARCH"), 6, search);
      kx_config_mut()->js_eval_budget_ms = 60000;
      kx_test_js page;
      ASSERT_EQ(page.eval("var a = Array.from({length: 20000}, (_, i) => ({i})); a.length"), "20000");
      kx_config_mut()->js_eval_budget_ms = 1;
      EXPECT_EQ(page.eval(source.c_str()), "error: InternalError: interrupted") << source;
      kx_config_mut()->js_eval_budget_ms = 60000;
      EXPECT_EQ(page.eval("a.every((x, i) => x.i === i)"), "true") << source;
    }
  }
}

}  // namespace
