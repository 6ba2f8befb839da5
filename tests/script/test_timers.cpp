// Timers, idle callbacks, animation frames, the frame tick and media load
// events, driven through the default GLib main context.
#include <gtest/gtest.h>

#include <string>

#include "layout/kx_layout.h"
#include "script/script_internal.h"
#include "tests/script/event_page.h"
#include "webapi/kx_webapi.h"

static const char *const k_doc =
    "<!DOCTYPE html><html><body><img id=pic><video id=vid></video>"
    "<iframe id=frame></iframe><p id=p></p></body></html>";

// Runs main-loop iterations until `condition` evaluates to "true". The
// guard only stops a test whose timers never fire.
static bool run_until(kx_event_page &p, const char *condition) {
  int64_t guard = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (p.eval(condition) != "true") {
    if (g_get_monotonic_time() > guard) return false;
    g_main_context_iteration(NULL, FALSE);
    g_usleep(200);
  }
  return true;
}

TEST(ScriptTimers, CreationAnswersAndOrderByDueTime) {
  kx_webapi_init();  // installs the window natives used here
  kx_event_page p(k_doc);
  struct row {
    const char *expr, *expected;
  };
  const row rows[] = {
      {"setTimeout('L.push(1)', 10)", "0"},
      {"setTimeout()", "0"},
      {"setInterval({}, 5)", "0"},
      {"requestIdleCallback(5)", "0"},
      {"requestAnimationFrame(null)", "0"},
      {"var a = setTimeout(function(){}, 1e6), b = setInterval(function(){}, 1e6);"
       " b === a + 1 && a > 0",
       "true"},
      {"clearTimeout(a); clearInterval(b); clearTimeout(12345); clearTimeout(); 'ok'", "ok"},
  };
  for (const row &r : rows) EXPECT_EQ(p.eval(r.expr), r.expected) << r.expr;

  // All of them are due before the loop first looks: they still run by due
  // time, ties in creation order; no delay and negative delays are 0.
  p.eval(
      "setTimeout(function () { L.push('c'); }, 30);"
      "setTimeout(function () { L.push('a'); }, 0);"
      "setTimeout(function () { L.push('b'); }, 10);"
      "setTimeout(function () { L.push('none'); });"
      "setTimeout(function () { L.push('neg'); }, -5);"
      "setTimeout(function (x, y) { L.push(x + y); }, 20, 'ar', 'gs');"
      "var t = Date.now(); while (Date.now() - t < 60) {}");
  ASSERT_TRUE(run_until(p, "L.length == 6"));
  EXPECT_EQ(p.trace(), "a,none,neg,b,args,c");

  // At most 64 extra arguments reach the callback.
  p.eval("var args = []; for (var i = 0; i < 70; i++) args.push(i);"
         "setTimeout.apply(null, [function () { L.push(arguments.length,"
         " arguments[63]); }, 0].concat(args));");
  ASSERT_TRUE(run_until(p, "L.length == 2"));
  EXPECT_EQ(p.trace(), "64,63");
  EXPECT_TRUE(p.page->lines.empty());
}

TEST(ScriptTimers, ShortDelaysClampAfterFiveNestingLevels) {
  kx_event_page p(k_doc);
  // In the callback of nesting level k, a 4 ms timer made first and a 0 ms
  // timer made second: the 0 ms one runs first up to level 4 and is held to
  // 4 ms (so runs second) from level 5 on.
  p.eval(
      "function f(k) {"
      "  setTimeout(function () { L.push('B' + k); }, 4);"
      "  setTimeout(function () { L.push('A' + k); }, 0);"
      "  if (k < 7) setTimeout(function () { f(k + 1); }, 0);"
      "}"
      "setTimeout(function () { f(1); }, 0);");
  ASSERT_TRUE(run_until(p, "L.length == 14"));
  std::string order = p.eval(
      "[1, 2, 3, 4, 5, 6, 7].map(function (k) {"
      "  return L.indexOf('A' + k) < L.indexOf('B' + k) ? 'A' : 'B'; }).join('')");
  EXPECT_EQ(order, "AAAABBB");
}

TEST(ScriptTimers, ClearingIntervalsAndThrowingCallbacks) {
  kx_webapi_init();  // installs the window natives used here
  kx_event_page p(k_doc);
  p.eval(
      // A timeout that clears itself (made first: due before the interval
      // however slowly this script runs), and one that clears another.
      "var self = setTimeout(function () { clearTimeout(self); L.push('self'); }, 0);"
      // The interval stops itself at its third run; 'end' comes a while
      // after that, time for a fourth run had it not stopped.
      "var n = 0, iv = setInterval(function () {"
      "  L.push('i' + (++n));"
      "  if (n == 3) { clearInterval(iv); setTimeout(function () { L.push('end'); }, 40); } }, 1);"
      "var victim = setTimeout(function () { L.push('victim'); }, 40);"
      "setTimeout(function () { clearTimeout(victim); }, 0);"
      // clearTimeout stops an interval; clearInterval cancels an idle callback.
      "var other = setInterval(function () { L.push('other'); }, 30);"
      "clearTimeout(other);"
      "clearInterval(requestIdleCallback(function () { L.push('idle'); }));"
      // A throwing interval keeps running and is reported each time.
      "var m = 0, thrower = setInterval(function () {"
      "  if (++m == 2) clearInterval(thrower); throw new Error('boom ' + m); }, 1);");
  ASSERT_TRUE(run_until(p, "L.indexOf('end') >= 0 && m == 2"));
  EXPECT_EQ(p.trace(), "self,i1,i2,i3,end");
  int reports = 0;
  for (const std::string &line : p.page->lines)
    if (line.rfind("JS error in timer: Error: boom ", 0) == 0) {
      reports++;
      EXPECT_NE(line.find('\n'), std::string::npos) << "stack follows: " << line;
    }
  EXPECT_EQ(reports, 2);
  EXPECT_EQ(g_hash_table_size(p.js()->timers), 0u);
}

TEST(ScriptTimers, IdleCallbacks) {
  kx_webapi_init();  // installs the window natives used here
  kx_event_page p(k_doc);
  p.eval(
      "requestIdleCallback(function (d) {"
      "  L.push(d.didTimeout, d.timeRemaining(), arguments.length); });"
      "requestIdleCallback(function () { L.push('early'); }, { timeout: 1 });"
      "var c = requestIdleCallback(function () { L.push('cancelled'); });"
      "cancelIdleCallback(c);");
  ASSERT_TRUE(run_until(p, "L.length == 4"));
  EXPECT_EQ(p.trace(), "early,false,50,1");
}

// A context freed from inside one timer callback (through its log callback)
// and another freed with timers, idle callbacks and frames pending: no
// callback of either runs afterwards (the sanitizer checks the memory).
struct freeing_page {
  kx_js *js = nullptr;
  std::string lines;
  static void log(const char *line, void *ud) {
    freeing_page *page = (freeing_page *)ud;
    page->lines += std::string(line) + ";";
    if (strcmp(line, "free me") == 0) kx_js_free(page->js);
  }
};

TEST(ScriptTimers, FreedContextsNeverFire) {
  kx_webapi_init();  // installs the window natives used here
  freeing_page inner;
  inner.js = kx_js_new(freeing_page::log, &inner, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(inner.js, nullptr);
  char *out = kx_js_eval_source(
      inner.js,
      "setTimeout(function () { console.log('free me'); console.log('after'); }, 0);"
      "setTimeout(function () { console.log('later'); }, 5);"
      "setInterval(function () { console.log('tick'); }, 1); 1",
      nullptr);
  g_free(out);

  freeing_page outer;
  outer.js = kx_js_new(freeing_page::log, &outer, nullptr, nullptr, nullptr, nullptr);
  out = kx_js_eval_source(outer.js,
                          "setTimeout(function () { console.log('x'); }, 0);"
                          "setInterval(function () { console.log('y'); }, 0);"
                          "requestIdleCallback(function () { console.log('z'); });"
                          "requestAnimationFrame(function () { console.log('w'); }); 1",
                          nullptr);
  g_free(out);
  kx_js_free(outer.js);

  int64_t until = g_get_monotonic_time() + 100 * 1000;
  while (g_get_monotonic_time() < until) {
    g_main_context_iteration(NULL, FALSE);
    g_usleep(1000);
  }
  // The first timer ran until its log line freed the context; nothing
  // fired afterwards.
  EXPECT_EQ(inner.lines.rfind("free me;", 0), 0u) << inner.lines;
  EXPECT_EQ(inner.lines.find("later"), std::string::npos) << inner.lines;
  EXPECT_EQ(inner.lines.find("tick"), std::string::npos) << inner.lines;
  EXPECT_EQ(outer.lines, "");
}

TEST(ScriptTimers, AnimationFrames) {
  kx_webapi_init();  // installs the window natives used here
  kx_event_page p(k_doc);
  // A frame with nothing queued answers the DOM-mutated flag and keeps it.
  p.js()->dom_mutated = 1;
  EXPECT_EQ(kx_js_run_animation_frame(p.js()), 1);
  EXPECT_EQ(p.js()->dom_mutated, 1);
  p.js()->dom_mutated = 0;
  EXPECT_EQ(kx_js_run_animation_frame(p.js()), 0);

  p.eval(
      "var stamps = [];"
      "var r1 = requestAnimationFrame(function (t) { stamps.push(t); L.push('one');"
      "  requestAnimationFrame(function () { L.push('next'); }); });"
      "var r2 = requestAnimationFrame(function (t) { stamps.push(t); L.push('two');"
      "  throw new Error('frame'); });"
      "var r3 = requestAnimationFrame(function () { L.push('cancelled'); });"
      "cancelAnimationFrame(r3);"
      "requestAnimationFrame(function () { L.push('three'); });");
  EXPECT_EQ(p.eval("r2 === r1 + 1 && r3 === r2 + 1"), "true");
  g_usleep(3000);
  EXPECT_EQ(kx_js_run_animation_frame(p.js()), 1);
  EXPECT_EQ(p.trace(), "one,two,three");
  // One timestamp per frame, counted from the first request.
  EXPECT_EQ(p.eval("stamps[0] === stamps[1] && stamps[0] >= 3 && stamps[0] < 60000"), "true");
  EXPECT_TRUE(p.logged("JS error in requestAnimationFrame: Error: frame"));
  EXPECT_EQ(kx_js_run_animation_frame(p.js()), 1);
  EXPECT_EQ(p.trace(), "next");

  // Video-frame callbacks get the metadata object.
  const char *source = "(function (t, m) { L.push(typeof t, m.presentedFrames, m.width); })";
  JSValue fn = JS_Eval(p.js()->context, source, strlen(source), "<test>", JS_EVAL_TYPE_GLOBAL);
  EXPECT_GT(kx_js_request_frame_callback(p.js(), fn, 1), 0);
  JS_FreeValue(p.js()->context, fn);
  kx_js_run_animation_frame(p.js());
  EXPECT_EQ(p.trace(), "number,1,0");

  // A new document's reset drops pending timers and frames unrun.
  p.eval("setTimeout(function () { L.push('t'); }, 0);"
         "requestAnimationFrame(function () { L.push('f'); });");
  kx_js_timers_clear(p.js());
  kx_js_run_animation_frame(p.js());
  for (int i = 0; i < 20; i++) g_main_context_iteration(NULL, FALSE);
  EXPECT_EQ(p.trace(), "");
}

TEST(ScriptTimers, MediaLoadEventsFromTheBoxTree) {
  kx_event_page p(k_doc);
  p.eval(
      "['load', 'error', 'loadedmetadata', 'loadeddata', 'canplay'].forEach(function (t) {"
      "  el('pic').addEventListener(t, function () { L.push('pic:' + t); });"
      "  el('vid').addEventListener(t, function () { L.push('vid:' + t); });"
      "});");
  kx_image image = {};
  kx_box_media pic_media = {};
  pic_media.image = &image;
  kx_box_media vid_media = {};
  int video_entry = 0;  // stands for the cache's video entry
  vid_media.video = (struct kx_video *)&video_entry;
  kx_box root = {}, pic = {}, vid = {};
  root.first_child = &pic;
  pic.next_sibling = &vid;
  pic.node = p.node("pic");
  pic.media = &pic_media;
  vid.node = p.node("vid");
  vid.media = &vid_media;

  kx_js_fire_media_load_events(p.js(), &root);  // image still pending
  EXPECT_EQ(p.trace(), "vid:loadedmetadata,vid:loadeddata,vid:canplay");
  image.failed = 1;
  kx_js_fire_media_load_events(p.js(), &root);
  kx_js_fire_media_load_events(p.js(), &root);  // the image fires once only
  EXPECT_EQ(p.trace(),
            "pic:error,vid:loadedmetadata,vid:loadeddata,vid:canplay,"
            "vid:loadedmetadata,vid:loadeddata,vid:canplay");
  kx_js_fire_media_load_events(nullptr, &root);
  kx_js_fire_media_load_events(p.js(), nullptr);
}

TEST(ScriptTimers, IframeLoadsAtTheNextFrame) {
  kx_event_page p(k_doc);
  kx_node *frame = p.node("frame");
  p.eval("el('frame').addEventListener('load', function () { L.push('load'); });");
  kx_element_set_attr(frame, "srcdoc", "<p id=inner>hi</p>");
  kx_js_schedule_iframe_load(p.js(), frame);
  kx_js_schedule_iframe_load(p.js(), frame);  // queued once
  kx_js_schedule_iframe_load(p.js(), p.node("p"));  // not an iframe
  EXPECT_EQ(p.js()->dom_mutated, 1);
  kx_js_run_animation_frame(p.js());
  EXPECT_EQ(p.trace(), "load");
  // Loaded is an engine mark, not an attribute the page could see.
  EXPECT_NE(frame->marks & KX_NODE_MARK_FRAME_LOADED, 0);
  EXPECT_EQ(kx_element_get_attr(frame, "data-kx-frame-loaded"), nullptr);
  ASSERT_NE(frame->first_child, nullptr);
  EXPECT_TRUE(kx_node_is_element_named(frame->first_child, "html"));
  char *text = kx_node_collect_text(frame);
  EXPECT_STREQ(text, "hi");
  g_free(text);

  // about:blank empties it and still fires load.
  kx_element_remove_attr(frame, "srcdoc");
  kx_element_set_attr(frame, "src", "about:blank");
  kx_js_schedule_iframe_load(p.js(), frame);
  kx_js_run_animation_frame(p.js());
  EXPECT_EQ(p.trace(), "load");
  EXPECT_EQ(frame->first_child, nullptr);
}

TEST(ScriptTimers, ScriptImageLoadsFireOnceForTheCurrentSource) {
  kx_config_mut()->images_enabled = 1;
  kx_event_page p(k_doc);
  kx_image_cache *cache = kx_image_cache_new();
  kx_js_set_image_cache(p.js(), cache);
  kx_node *img = p.node("pic");
  p.eval("el('pic').addEventListener('load', function () { L.push('load'); });"
         "el('pic').addEventListener('error', function () { L.push('error'); });");
  static const char gif[] =
      "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
  static const char broken[] = "data:image/png;base64,AAAA";
  // The broken source is replaced before it arrives: only the GIF's event
  // fires.
  kx_element_set_attr(img, "src", broken);
  kx_js_start_image_load(p.js(), img, broken);
  kx_element_set_attr(img, "src", gif);
  kx_js_start_image_load(p.js(), img, gif);
  ASSERT_TRUE(run_until(p, "L.length > 0"));
  for (int i = 0; i < 50; i++) {
    g_main_context_iteration(NULL, FALSE);
    kx_js_run_animation_frame(p.js());
  }
  EXPECT_EQ(p.trace(), "load");

  // A failing source of another img reports and marks the element; other
  // elements are ignored.
  kx_js_start_image_load(p.js(), p.node("p"), broken);
  kx_node *second = kx_node_new_element(g_strdup("img"));
  kx_node_append_child(p.node("p"), second);
  kx_element_set_attr(second, "src", broken);
  kx_js_start_image_load(p.js(), second, broken);
  EXPECT_EQ(g_hash_table_size(p.js()->image_loads), 2u);
  int64_t guard = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (!(second->flags & KX_NODE_LOAD_FIRED) && g_get_monotonic_time() < guard)
    g_main_context_iteration(NULL, FALSE);
  EXPECT_TRUE(p.logged("[image] error: data:image/png;base64,AAAA"));
  EXPECT_TRUE(second->flags & KX_NODE_LOAD_FIRED);
  kx_js_set_image_cache(p.js(), nullptr);
  kx_image_cache_free(cache);
}

// A host that waits for a page to settle (the headless runner) asks one
// question, kx_js_waits_for_nothing; each task source of the context keeps
// it waiting on its own. Timers and frame callbacks are made by the page;
// the host's other sources (inserted scripts, image and frame loads) are
// given one entry each for the time of the question. The Web APIs' own
// sources, kept in their part of the record, are tested with them
// (tests/webapi/test_webapi_net.cpp).
TEST(ScriptTimers, SettleWaitsForEveryTaskSource) {
  kx_webapi_init();  // installs the window natives used here
  kx_event_page p(k_doc);
  kx_js *js = p.js();
  EXPECT_EQ(kx_js_waits_for_nothing(js), 1);
  EXPECT_EQ(kx_js_waits_for_nothing(nullptr), 1);
  EXPECT_EQ(kx_js_timed_work_pending(nullptr), 0);

  struct page_row {
    const char *make, *undo;
    int timed;  // counts as work that comes with time
  };
  const page_row page_rows[] = {
      {"var t = setTimeout(function () {}, 1e6)", "clearTimeout(t)", 1},
      {"var i = setInterval(function () {}, 1e6)", "clearInterval(i)", 1},
      {"var c = requestIdleCallback(function () {})", "cancelIdleCallback(c)", 1},
      {"var f = requestAnimationFrame(function () {})", "cancelAnimationFrame(f)", 1},
  };
  for (const page_row &r : page_rows) {
    p.eval(r.make);
    EXPECT_EQ(kx_js_waits_for_nothing(js), 0) << r.make;
    EXPECT_EQ(kx_js_timed_work_pending(js), r.timed) << r.make;
    p.eval(r.undo);
    EXPECT_EQ(kx_js_waits_for_nothing(js), 1) << r.undo;
    EXPECT_EQ(kx_js_timed_work_pending(js), 0) << r.undo;
  }

  // Lists and tables of the record, each given one entry it does not own.
  static int entry;
  struct list_row {
    const char *name;
    GPtrArray *kx_js::*list;
  };
  const list_row lists[] = {
      {"inserted_scripts", &kx_js::inserted_scripts},
      {"iframe_queue", &kx_js::iframe_queue},
  };
  for (const list_row &r : lists) {
    GPtrArray *kept = js->*r.list;
    GPtrArray *one = g_ptr_array_new();
    g_ptr_array_add(one, &entry);
    js->*r.list = one;
    EXPECT_EQ(kx_js_waits_for_nothing(js), 0) << r.name;
    EXPECT_EQ(kx_js_timed_work_pending(js), 0) << r.name;
    js->*r.list = kept;
    g_ptr_array_free(one, TRUE);
    EXPECT_EQ(kx_js_waits_for_nothing(js), 1) << r.name;
  }
  struct table_row {
    const char *name;
    GHashTable *kx_js::*table;
  };
  const table_row tables[] = {
      {"image_loads", &kx_js::image_loads},
  };
  for (const table_row &r : tables) {
    GHashTable *kept = js->*r.table;
    GHashTable *one = g_hash_table_new(g_direct_hash, g_direct_equal);
    g_hash_table_add(one, &entry);
    js->*r.table = one;
    EXPECT_EQ(kx_js_waits_for_nothing(js), 0) << r.name;
    js->*r.table = kept;
    g_hash_table_destroy(one);
    EXPECT_EQ(kx_js_waits_for_nothing(js), 1) << r.name;
  }
  struct source_row {
    const char *name;
    guint kx_js::*source;
  };
  const source_row sources[] = {
      {"inserted_source", &kx_js::inserted_source},
  };
  for (const source_row &r : sources) {
    guint kept = js->*r.source;
    js->*r.source = 1;
    EXPECT_EQ(kx_js_waits_for_nothing(js), 0) << r.name;
    js->*r.source = kept;
    EXPECT_EQ(kx_js_waits_for_nothing(js), 1) << r.name;
  }
}

// What the page pipeline and the shell read of a context, through its
// accessors: the DOM generation, the box tree it was given and whether it
// keeps detached nodes.
TEST(ScriptTimers, HostsReadTheContextThroughItsAccessors) {
  kx_event_page p(k_doc);
  kx_js *js = p.js();
  EXPECT_EQ(kx_js_dom_generation(nullptr), 0u);
  EXPECT_EQ(kx_js_layout_root(nullptr), nullptr);
  EXPECT_EQ(kx_js_has_detached(nullptr), 0);

  uint64_t before = kx_js_dom_generation(js);
  EXPECT_EQ(p.eval("el('p').parentNode.appendChild(el('pic')) === el('pic')"), "true");
  EXPECT_GT(kx_js_dom_generation(js), before);
  before = kx_js_dom_generation(js);
  p.eval("el('p').textContent");
  EXPECT_EQ(kx_js_dom_generation(js), before);

  kx_box root = {};
  EXPECT_EQ(kx_js_layout_root(js), nullptr);
  kx_js_set_layout_root(js, &root);
  EXPECT_EQ(kx_js_layout_root(js), &root);
  kx_js_set_layout_root(js, nullptr);
  EXPECT_EQ(kx_js_layout_root(js), nullptr);

  // A removed element stays in the detached-node set until a collection
  // finds it back in the tree.
  EXPECT_EQ(kx_js_has_detached(js), 0);
  EXPECT_EQ(p.eval("var kept = el('p'), body = kept.parentNode; kept.remove(); 'ok'"), "ok");
  EXPECT_EQ(kx_js_has_detached(js), 1);
  p.eval("body.appendChild(kept)");
  kx_js_collect_detached(js);
  EXPECT_EQ(kx_js_has_detached(js), 0);
}
