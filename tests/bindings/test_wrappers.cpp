// Node wrappers over a small driver document: one wrapper per node, dead
// wrappers after the node is freed, the inert members, the pins and
// borrowed fields of several contexts, and the collection of detached
// nodes that scripts can no longer reach.
#include <gtest/gtest.h>

#include <vector>

#include "bindings/kx_bindings.h"
#include "tests/script/js_page.h"

namespace {

// With only three elements that have ids, the tests can state exact pin counts: one for each node
// that a script has asked for.
const char k_driver[] =
    "<!doctype html><html><body><div id=a><p id=b>text</p><span id=c></span></div></body></html>";

// The driver: a parsed document installed as the context's root, and the
// test natives `node(id)` (wrapper of an element of the document) and
// `make(tag)` (a new parentless element in the detached-node set, as
// document.createElement makes them), `made(i)` (the wrapper of the i-th
// made node).
struct Driver {
  kx_test_js page;
  // The driver owns the document and the context only borrows it as document_root. A test that
  // frees the document itself must set this to null, or the destructor would free it again.
  kx_node *doc = nullptr;
  // Nodes are listed in the order of the make() calls, and the numbering never restarts within a
  // test. An entry stays after a collection has freed its node, so made(i) may only be asked for a
  // node that is still alive.
  std::vector<kx_node *> made;

  static Driver *of(JSContext *ctx);

  static JSValue node_fn(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
    Driver *d = of(ctx);
    const char *id = argc > 0 ? JS_ToCString(ctx, argv[0]) : nullptr;
    // An unknown id leaves the node null, and the wrapper call turns that into a script null, as
    // node('missing') shows.
    kx_node *node = id && d->doc ? kx_node_find_by_id(d->doc, id) : nullptr;
    if (id) JS_FreeCString(ctx, id);
    return kx_make_element(ctx, node);
  }
  static JSValue make_fn(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
    Driver *d = of(ctx);
    const char *tag = argc > 0 ? JS_ToCString(ctx, argv[0]) : nullptr;
    // The node gets its own copy of the tag, because the engine's string is released on the next
    // line.
    kx_node *node = kx_node_new_element(g_strdup(tag ? tag : "div"));
    if (tag) JS_FreeCString(ctx, tag);
    kx_js_detached_add(d->page.js, node);
    d->made.push_back(node);
    return kx_make_element(ctx, node);
  }
  static JSValue made_fn(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
    Driver *d = of(ctx);
    // Starting at -1 makes a call without an argument fall into the range check and return null.
    int32_t i = -1;
    if (argc > 0) JS_ToInt32(ctx, &i, argv[0]);
    if (i < 0 || (size_t)i >= d->made.size()) return JS_NULL;
    return kx_make_element(ctx, d->made[i]);
  }

  Driver() {
    doc = kx_html_parse(k_driver, -1);
    page.js->document_root = doc;
    page.define("node", node_fn, 1);
    page.define("make", make_fn, 1);
    page.define("made", made_fn, 1);
  }
  // The context goes first, while the nodes behind its wrappers still exist. Its pointer is null
  // if a test has already freed it.
  ~Driver() {
    if (page.js) {
      kx_js_free(page.js);
      page.js = nullptr;
    }
    kx_node_free(doc);
  }
  kx_node *by_id(const char *id) { return kx_node_find_by_id(doc, id); }
  size_t pins() const { return g_hash_table_size(page.js->wrapper_pins); }
  size_t detached() const { return g_hash_table_size(page.js->detached); }
};

// The natives are plain functions that receive nothing but the context, so they reach the current
// driver through this global. It has to be set before a script calls one of them, and there can be
// only one driver at a time.
Driver *g_driver = nullptr;
Driver *Driver::of(JSContext *ctx) {
  (void)ctx;
  return g_driver;
}

class BindingsWrappers : public ::testing::Test {
 protected:
  void SetUp() override {
    kx_bindings_init();
    // The driver is created after the bindings are initialised, since its constructor already
    // creates a context.
    driver_ = new Driver();
    g_driver = driver_;
  }
  void TearDown() override {
    delete driver_;
    g_driver = nullptr;
  }
  std::string eval(const char *source) { return driver_->page.eval(source); }
  Driver *driver_ = nullptr;
};

TEST_F(BindingsWrappers, SameNodeGivesTheIdenticalWrapper) {
  EXPECT_EQ(eval("node('a') === node('a')"), "true");
  EXPECT_EQ(eval("node('a') === node('b')"), "false");
  // No script variable holds the wrapper between the two calls. The mark survives because the
  // context's pin keeps the same object alive.
  EXPECT_EQ(eval("node('b').mark = 7; node('b').mark"), "7");
  EXPECT_EQ(eval("node('missing')"), "null");
  EXPECT_EQ(eval("Object.getPrototypeOf(node('a')) === Object.getPrototypeOf(node('c'))"), "true");

  JSContext *ctx = driver_->page.js->context;
  kx_node *a = driver_->by_id("a");
  JSValue first = kx_make_element(ctx, a);
  JSValue second = kx_make_element(ctx, a);
  EXPECT_EQ(JS_VALUE_GET_PTR(first), JS_VALUE_GET_PTR(second));
  EXPECT_EQ(kx_element_node(first), a);
  EXPECT_EQ(a->on_free, kx_invalidate_wrapper);
  // Asking for a node again adds no pin, and neither does the missing id.
  EXPECT_EQ(driver_->pins(), 3u);  // a, b and c
  // Each kx_make_element call returned a reference of its own, so the same object is released
  // twice.
  JS_FreeValue(ctx, first);
  JS_FreeValue(ctx, second);
  EXPECT_TRUE(JS_IsNull(kx_make_element(ctx, nullptr)));
  EXPECT_EQ(kx_element_node(JS_NULL), nullptr);
}

TEST_F(BindingsWrappers, DocumentRootIsTheGlobalDocument) {
  JSContext *ctx = driver_->page.js->context;
  // Without a global document the root gets an ordinary wrapper.
  JSValue root = kx_make_element(ctx, driver_->doc);
  EXPECT_EQ(kx_element_node(root), driver_->doc);
  JS_FreeValue(ctx, root);
  eval("globalThis.document = {isTheDocument: true}");
  JSValue document = kx_make_element(ctx, driver_->doc);
  // The page's global `document` now stands for the root, although an ordinary wrapper was made
  // for it earlier. It is a plain object here and therefore has no node behind it.
  EXPECT_EQ(kx_element_node(document), nullptr);
  JSValue flag = JS_GetPropertyStr(ctx, document, "isTheDocument");
  EXPECT_TRUE(JS_ToBool(ctx, flag));
  JS_FreeValue(ctx, flag);
  JS_FreeValue(ctx, document);
}

TEST_F(BindingsWrappers, WrapperIsDeadAfterItsNodeIsFreed) {
  EXPECT_EQ(eval("globalThis.held = node('b'); held.mark = 1; 0"), "0");
  kx_node *b = driver_->by_id("b");
  // Unlinking comes before freeing, so the parent and siblings are not left pointing at freed
  // memory.
  kx_node_remove(b);
  kx_node_free(b);
  // Only b had been wrapped, so dropping its pin leaves none. The object itself lives on through
  // `held`, with its own properties and with members that still answer, but without a node.
  EXPECT_EQ(driver_->pins(), 0u);
  EXPECT_EQ(eval("typeof held"), "object");
  EXPECT_EQ(eval("held.mark"), "1");
  EXPECT_EQ(eval("held.requestPointerLock()"), "undefined");
  EXPECT_EQ(eval("held.getAnimations().length"), "0");
  JSContext *ctx = driver_->page.js->context;
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue held = JS_GetPropertyStr(ctx, global, "held");
  EXPECT_EQ(kx_element_node(held), nullptr);
  JS_FreeValue(ctx, held);
  JS_FreeValue(ctx, global);
  // The document's other nodes keep their wrappers.
  EXPECT_EQ(eval("node('c') === node('c')"), "true");
}

TEST_F(BindingsWrappers, InertMembersAnswerFixedValues) {
  struct Case {
    const char *source;
    const char *expected;
  };
  // The decode() pair spans two evals: the first only registers the callback, and the second can
  // read undefined instead of 'no' only if the promise's job ran in between. The announce case
  // calls the member on an object that is no wrapper at all.
  const Case cases[] = {
      {"node('a').requestFullscreen() instanceof Promise", "true"},
      {"var got = 'no'; node('a').decode().then(v => { got = v }); 0", "0"},
      {"got", "undefined"},
      {"Array.isArray(node('a').getAnimations())", "true"},
      {"node('a').load()", "undefined"},
      {"node('a').fastSeek(3)", "undefined"},
      {"node('a').cancelVideoFrameCallback(1)", "undefined"},
      {"node('a').announce.call({})", "undefined"},
      {"Object.getOwnPropertyDescriptor(Object.getPrototypeOf(node('a')), 'load').enumerable",
       "false"},
  };
  for (const Case &c : cases) EXPECT_EQ(eval(c.source), c.expected) << c.source;
  // The 'load' member of one wrapper is the shared prototype's.
  EXPECT_EQ(eval("node('a').load === node('c').load"), "true");
}

TEST_F(BindingsWrappers, ArrayLengthReader) {
  JSContext *ctx = driver_->page.js->context;
  struct Case {
    const char *source;
    int expected;
  };
  // The length is converted as a number would be: '5' gives 5 and 2.9 is cut to 2. An object
  // without a length and one whose getter throws both give 0.
  const Case cases[] = {
      {"[1, 2, 3]", 3}, {"({})", 0}, {"({length: '5'})", 5},
      {"({get length() { throw 1 }})", 0}, {"'abcd'", 4}, {"({length: 2.9})", 2},
  };
  for (const Case &c : cases) {
    JSValue value = JS_Eval(ctx, c.source, strlen(c.source), "<t>", 0);
    EXPECT_EQ(kx_js_array_length(ctx, value), c.expected) << c.source;
    // The getter's exception must not stay pending, or it would surface in some later, unrelated
    // call.
    EXPECT_FALSE(JS_HasException(ctx));
    JS_FreeValue(ctx, value);
  }
}

TEST_F(BindingsWrappers, UnpinnedWrapperIsForgottenWhenCollected) {
  // A second engine context without a script context makes unpinned wrappers.
  JSContext *bare = JS_NewContext(driver_->page.js->runtime);
  kx_node *c = driver_->by_id("c");
  JSValue wrapper = kx_make_element(bare, c);
  EXPECT_EQ(c->wrapper, JS_VALUE_GET_PTR(wrapper));
  EXPECT_EQ(driver_->pins(), 0u);
  // This was the only reference, so the engine finalizes the wrapper at once. The node must then
  // forget it, or a later lookup would return a freed object.
  JS_FreeValue(bare, wrapper);
  EXPECT_EQ(c->wrapper, nullptr);
  EXPECT_EQ(c->on_free, nullptr);
  JS_FreeContext(bare);
  EXPECT_EQ(eval("node('c') !== null"), "true");
  EXPECT_EQ(driver_->pins(), 1u);
}

TEST_F(BindingsWrappers, FreedNodesClearTheContextsBorrowedFields) {
  kx_js *js = driver_->page.js;
  kx_node *b = driver_->by_id("b");
  // The field is set by hand, as a pointer the context does not own; freeing the node has to clear
  // it.
  js->current_script = b;
  kx_node_remove(b);
  kx_node_free(b);
  EXPECT_EQ(js->current_script, nullptr);
  kx_node_free(driver_->doc);
  EXPECT_EQ(js->document_root, nullptr);
  driver_->doc = nullptr;
  EXPECT_EQ(driver_->pins(), 0u);
}

TEST_F(BindingsWrappers, NodeFreedActsOnTheContextThatOwnsItsWrapper) {
  kx_test_js later;  // the most recently created context
  EXPECT_EQ(eval("node('b') && node('c') && 1"), "1");
  kx_node *b = driver_->by_id("b");
  EXPECT_EQ(kx_js_owner_of_node(b), driver_->page.js);
  kx_node_remove(b);
  kx_node_free(b);
  // b and c were pinned in the driver's context, so freeing b leaves the one for c. The newer
  // context never wrapped either node and must stay untouched.
  EXPECT_EQ(driver_->pins(), 1u);
  EXPECT_EQ(g_hash_table_size(later.js->wrapper_pins), 0u);
}

// ---------------------------------------------------------------------------
// Detached nodes
// ---------------------------------------------------------------------------

TEST_F(BindingsWrappers, UnreachableDetachedNodesAreCollected) {
  kx_js *js = driver_->page.js;
  EXPECT_EQ(eval("make('span'); make('i').self = 1; 0"), "0");
  EXPECT_EQ(driver_->detached(), 2u);
  EXPECT_EQ(kx_js_collect_detached(js), 2);
  EXPECT_EQ(driver_->detached(), 0u);
  EXPECT_EQ(driver_->pins(), 0u);

  // A node held by script survives with what the script stored on it.
  EXPECT_EQ(eval("globalThis.keep = make('b'); keep.x = 5; 0"), "0");
  EXPECT_EQ(kx_js_collect_detached(js), 0);
  EXPECT_EQ(eval("keep.x"), "5");
  // made(2) is the third node created in this test, after the span and the i that were collected
  // above.
  EXPECT_EQ(eval("keep === made(2)"), "true");
  EXPECT_EQ(driver_->pins(), 1u);
  // Cycles through the wrapper itself do not keep it.
  EXPECT_EQ(eval("keep.self = keep; keep = null; 0"), "0");
  EXPECT_EQ(kx_js_collect_detached(js), 1);
  EXPECT_EQ(driver_->detached(), 0u);
}

// Inside a script entry only the wrappers are collected: the unreachable
// roots are named and their nodes stay, out of script's reach, for the
// full collection to free.
TEST_F(BindingsWrappers, UnreachableDetachedRootsAreFoundWithoutBeingFreed) {
  kx_js *js = driver_->page.js;
  EXPECT_EQ(eval("globalThis.keep = make('b'); make('span').self = 1; make('i'); 0"), "0");
  // made[0] is the element that `keep` holds, so the two unreachable ones are at 1 and 2.
  kx_node *dropped[2] = {driver_->made[1], driver_->made[2]};
  // The array has no free function, so releasing it at the end leaves the nodes alone; they still
  // belong to the detached set.
  GPtrArray *roots = g_ptr_array_new();
  EXPECT_EQ(kx_js_find_unreachable_detached(js, roots), 2);
  ASSERT_EQ(roots->len, 2u);
  for (kx_node *node : dropped) {
    EXPECT_TRUE(g_ptr_array_find(roots, node, NULL));
    EXPECT_TRUE(kx_js_detached_has(js, node));
    EXPECT_EQ(node->wrapper, nullptr);
  }
  EXPECT_EQ(driver_->pins(), 1u);
  EXPECT_EQ(eval("keep === made(0)"), "true");
  g_ptr_array_free(roots, TRUE);
  EXPECT_EQ(kx_js_collect_detached(js), 2);
  EXPECT_EQ(driver_->detached(), 1u);
}

// The collection's ring lives under an engine-private key: a page's own
// property of the old name neither stops the collection nor is lost.
TEST_F(BindingsWrappers, CollectionLeavesPagePropertiesOfTheRingsOldName) {
  kx_js *js = driver_->page.js;
  // defineProperty with only a value makes the property read-only and not deletable. A collection
  // that stored its ring under this name could neither write it nor take it away again.
  EXPECT_EQ(eval("globalThis.held = make('b'); held.__kxKeep = 'mine';"
                 "Object.defineProperty(make('i'), '__kxKeep', {value: 1}); 0"),
            "0");
  EXPECT_EQ(kx_js_collect_detached(js), 1);
  // The count of 1 shows that the collection left no key of its own on the surviving wrapper.
  EXPECT_EQ(eval("held.__kxKeep + Reflect.ownKeys(held).length"), "mine1");
}

TEST_F(BindingsWrappers, DetachedSubtreeLivesWhileAnyOfItsNodesIsHeld) {
  kx_js *js = driver_->page.js;
  EXPECT_EQ(eval("var p = make('div'); p.tag = 'P'; var c = make('em'); 0"), "0");
  kx_node *parent = driver_->made[0];
  kx_node *child = driver_->made[1];
  // The set holds only the roots of detached trees. The child is about to get a parent through the
  // C call rather than a script mutator, so its entry is taken out by hand.
  kx_js_detached_remove(js, child);
  kx_node_append_child(parent, child);
  EXPECT_EQ(eval("p = null; globalThis.child = c; c = null; 0"), "0");
  // Script holds only the child, yet nothing is freed: the parent's wrapper must survive as well,
  // together with the `tag` stored on it, since script can still get from the child to the parent.
  EXPECT_EQ(kx_js_collect_detached(js), 0);
  EXPECT_NE(parent->wrapper, nullptr);
  EXPECT_EQ(eval("made(0).tag"), "P");
  EXPECT_EQ(eval("child === made(1)"), "true");
  EXPECT_EQ(eval("child = null; 0"), "0");
  EXPECT_EQ(kx_js_collect_detached(js), 1);
  EXPECT_EQ(driver_->detached(), 0u);
  EXPECT_EQ(driver_->pins(), 0u);
}

TEST_F(BindingsWrappers, FrameTickKeepsDetachedNodesFromGrowing) {
  kx_js *js = driver_->page.js;
  for (int frame = 0; frame < 20; frame++) {
    EXPECT_EQ(eval("for (let i = 0; i < 50; i++) make('div').n = i; 0"), "0");
    // Exactly 50 in each round means that the tick before it left nothing behind; without
    // collection the second round would already show 100.
    EXPECT_EQ(driver_->detached(), 50u);
    js->last_detached_collection = 0;  // the tick collects at most every 250 ms
    kx_js_run_animation_frame(js);
    EXPECT_EQ(driver_->detached(), 0u) << frame;
  }
  EXPECT_EQ(driver_->pins(), 0u);
}

TEST_F(BindingsWrappers, TeardownDetachesEveryWrapper) {
  // The script leaves several ties to its wrappers: a cycle through w.x, a global holding a
  // detached node, an unheld one, and a promise chain. Freeing the context has to cope with all of
  // them.
  EXPECT_EQ(eval("globalThis.w = node('a'); w.x = {w}; globalThis.d = make('div');"
                 "make('p'); Promise.resolve(w).then(v => v.x); 0"),
            "0");
  kx_node *a = driver_->by_id("a");
  EXPECT_NE(a->wrapper, nullptr);
  kx_js_free(driver_->page.js);
  // The null tells the driver's destructor that the context is already gone.
  driver_->page.js = nullptr;
  // The document outlives the context, so its nodes may keep neither a pointer to a dead wrapper
  // nor the hook that would act on one.
  EXPECT_EQ(a->wrapper, nullptr);
  EXPECT_EQ(a->on_free, nullptr);
}

}  // namespace
