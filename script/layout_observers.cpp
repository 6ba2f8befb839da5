// Layout geometry shared with the DOM bindings (the node-to-box lookup with
// its table, the rectangle factories, the layout flush) and the observers
// answered from the laid-out box tree: IntersectionObserver and
// ResizeObserver. Both run their passes each time the render pipeline hands
// the context a new box tree.
#include <math.h>
#include <string.h>

#include "layout/kx_layout.h"
#include "script/script_internal.h"

// ---------------------------------------------------------------------------
// Node-to-box lookup
// ---------------------------------------------------------------------------

// Searches from the same layout root that build the table on this search.
enum { KX_BOX_TABLE_AFTER = 7 };

// Depth-first search that tests the box itself, then its block children, then its atomic inlines.
// table_fill visits boxes in the same order, so a walk and a table lookup give the same box when a
// node has several. Change the two together.
static kx_box *find_walk(kx_box *box, kx_node *node) {
  if (!box) return NULL;
  if (box->node == node) return box;
  for (kx_box *child = box->first_child; child; child = child->next_sibling) {
    kx_box *hit = find_walk(child, node);
    if (hit) return hit;
  }
  if (box->atomics) {
    for (guint i = 0; i < box->atomics->len; i++) {
      kx_box *hit = find_walk(g_array_index(box->atomics, kx_atomic_inline, i).box, node);
      if (hit) return hit;
    }
  }
  return NULL;
}

// Records the first box met for every node, and the first run holding an
// anchor of every node, in walk order.
static void table_fill(GHashTable *table, GHashTable *runs, kx_box *box) {
  if (!box) return;
  // The contains check keeps the first box met. A plain insert would let a later box of the same
  // node replace it, and the table would then disagree with find_walk.
  if (box->node && !g_hash_table_contains(table, box->node))
    g_hash_table_insert(table, box->node, box);
  for (guint i = 0; box->anchors && i < box->anchors->len; i++) {
    kx_node *element = g_array_index(box->anchors, kx_inline_anchor, i).element;
    // A run is stored under each element anchored in it. An inline element broken over several
    // runs resolves to the first of them, and an anchor without an element is passed over.
    if (element && !g_hash_table_contains(runs, element)) g_hash_table_insert(runs, element, box);
  }
  for (kx_box *child = box->first_child; child; child = child->next_sibling)
    table_fill(table, runs, child);
  if (box->atomics)
    for (guint i = 0; i < box->atomics->len; i++)
      table_fill(table, runs, g_array_index(box->atomics, kx_atomic_inline, i).box);
}

// Builds the tables of the tree `box`.
static void tables_build(kx_js *js, kx_box *box) {
  // Both tables compare keys by address and have no destroy functions, so they only borrow nodes
  // and boxes. Their entries are usable just as long as the tree they were built from.
  if (!js->box_cache)
    js->box_cache = g_hash_table_new(g_direct_hash, g_direct_equal);
  else
    g_hash_table_remove_all(js->box_cache);
  if (!js->run_cache)
    js->run_cache = g_hash_table_new(g_direct_hash, g_direct_equal);
  else
    g_hash_table_remove_all(js->run_cache);
  table_fill(js->box_cache, js->run_cache, box);
  js->box_cache_root = box;
}

// Empties the tables but keeps them allocated for the next tree. With box_cache_root at NULL no
// root matches, so a lookup has to walk or rebuild before it reads a table again.
static void box_cache_reset(kx_js *js) {
  if (js->run_cache) g_hash_table_remove_all(js->run_cache);
  if (js->box_cache) g_hash_table_remove_all(js->box_cache);
  js->box_cache_root = NULL;
  js->box_search_root = NULL;
  js->box_search_count = 0;
}

// Walks the tree for the first few searches and switches to the hash table once a tree is searched
// often, so that a tree asked about once or twice never pays for a full build. A NULL result means
// the node has no box of its own, which is normal for an inline element.
kx_box *kx_box_find_by_dom(kx_js *js, kx_box *box, kx_node *node) {
  if (!box || !node) return find_walk(box, node);
  // Only a search from the context's current tree may use its table.
  if (!js || js->layout_root != box) return find_walk(box, node);
  // A miss in the table is final and needs no walk, because the build covered the whole tree.
  if (js->box_cache_root == box && js->box_cache)
    return (kx_box *)g_hash_table_lookup(js->box_cache, node);
  if (js->box_search_root == box) {
    int32_t before = js->box_search_count++;
    // The first search of a tree sets the count to 1, and searches two to seven see 1 to 6 here
    // and walk. The eighth sees 7, builds the tables and answers from them.
    if (before >= KX_BOX_TABLE_AFTER) {
      tables_build(js, box);
      return (kx_box *)g_hash_table_lookup(js->box_cache, node);
    }
  } else {
    js->box_search_root = box;
    js->box_search_count = 1;
  }
  return find_walk(box, node);
}

// Finds the inline run that holds an element without a box of its own. It doesn't count searches:
// the first call on the current tree builds both tables at once, so later calls to
// kx_box_find_by_dom on that tree use the table too.
kx_box *kx_box_find_run_by_dom(kx_js *js, kx_box *box, kx_node *node) {
  if (!box || !node || !js || js->layout_root != box) return kx_box_find_inline_run(box, node);
  if (js->box_cache_root != box || !js->run_cache) tables_build(js, box);
  return (kx_box *)g_hash_table_lookup(js->run_cache, node);
}

// ---------------------------------------------------------------------------
// Rectangles and the layout flush
// ---------------------------------------------------------------------------

static double global_number(JSContext *ctx, JSValueConst global, const char *name, double fallback) {
  JSValue v = JS_GetPropertyStr(ctx, global, name);
  double out = fallback;
  if (JS_IsNumber(v)) JS_ToFloat64(ctx, &out, v);
  JS_FreeValue(ctx, v);
  return out;
}

void kx_js_view_scroll(kx_js *js, double *x, double *y) {
  *x = *y = 0;
  // The outputs are already zero at this point, so callers may use them even without a context.
  if (!js || !js->context) return;
  JSValue global = JS_GetGlobalObject(js->context);
  *x = global_number(js->context, global, "scrollX", 0);
  *y = global_number(js->context, global, "scrollY", 0);
  JS_FreeValue(js->context, global);
  // The offsets are read from properties of the global object, and a NaN or infinite value would
  // spoil every rectangle it is subtracted from.
  if (!isfinite(*x)) *x = 0;
  if (!isfinite(*y)) *y = 0;
}

// Gives a box's border rectangle in view coordinates. On failure it returns 0 and leaves a zeroed
// rectangle, so the output can be read either way.
int kx_js_box_client_rect(kx_js *js, const kx_box *box, kx_box_rect *out) {
  memset(out, 0, sizeof *out);
  if (!js || !js->layout_root || !box) return 0;
  kx_box_border_rect(kx_js_style_env(js), js->layout_root, box, KX_BOX_RECT_PAINTED, out);
  // Scrolling moves ordinary boxes but not fixed ones. With scrollY at 200, a box at y 500 is
  // reported at 300, while a fixed box at y 20 stays at 20.
  if (!out->fixed) {
    double sx, sy;
    kx_js_view_scroll(js, &sx, &sy);
    out->x -= sx;
    out->y -= sy;
  }
  return 1;
}

// Appends an element's rectangles in view coordinates and returns how many there are. An element
// with a box gives exactly one; an inline element gives those of its fragments, starting from the
// run that holds it. Zero means that it is not laid out. Entries already in the array are kept.
int kx_js_element_client_rects(kx_js *js, kx_node *node, GArray *out) {
  if (!js || !js->layout_root || !node || !out) return 0;
  kx_box_rect r;
  kx_box *box = kx_box_find_by_dom(js, js->layout_root, node);
  if (box) {
    kx_js_box_client_rect(js, box, &r);
    g_array_append_val(out, r);
    return 1;
  }
  kx_box *run = kx_box_find_run_by_dom(js, js->layout_root, node);
  if (!run) return 0;
  const kx_style *style =
      js->style_table ? (const kx_style *)g_hash_table_lookup(js->style_table, node) : NULL;
  // Marks where the new entries start, so that the scroll offset is not taken off rectangles the
  // caller had put there before.
  guint from = out->len;
  int n = kx_inline_element_rects(kx_js_style_env(js), js->layout_root, run, node, style,
                                  KX_BOX_RECT_PAINTED, out);
  double sx = 0, sy = 0;
  kx_js_view_scroll(js, &sx, &sy);
  for (guint i = from; i < out->len; i++) {
    kx_box_rect &f = g_array_index(out, kx_box_rect, i);
    if (f.fixed) continue;
    f.x -= sx;
    f.y -= sy;
  }
  return n;
}

// Returns the smallest rectangle around all entries, or all zeros for a null or empty array.
// Fields other than position and size, such as fixed, come from the first entry.
kx_box_rect kx_js_rects_union(const GArray *rects) {
  kx_box_rect u = {};
  for (guint i = 0; rects && i < rects->len; i++) {
    const kx_box_rect &r = g_array_index(rects, kx_box_rect, i);
    if (i == 0) {
      u = r;
      continue;
    }
    // The far edges must be worked out before x and y move, since they depend on the old origin.
    // Joining x 10, width 20 with x 0, width 15 gives right = 30, then x = 0 and width = 30.
    double right = fmax(u.x + u.w, r.x + r.w), bottom = fmax(u.y + u.h, r.y + r.h);
    u.x = fmin(u.x, r.x);
    u.y = fmin(u.y, r.y);
    u.w = right - u.x;
    u.h = bottom - u.y;
  }
  return u;
}

static void set_num(JSContext *ctx, JSValueConst obj, const char *name, double v) {
  JS_SetPropertyStr(ctx, obj, name, JS_NewFloat64(ctx, v));
}

// Builds the rectangle with the global DOMRect constructor where there is one, and otherwise
// returns a plain object with the same eight numbers. The caller owns the result.
JSValue kx_make_dom_rect(JSContext *ctx, double x, double y, double width, double height) {
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue ctor = JS_GetPropertyStr(ctx, global, "DOMRect");
  JS_FreeValue(ctx, global);
  // A failed lookup is treated like a missing constructor. The exception is cleared so that it
  // does not surface in a later, unrelated call.
  if (JS_IsException(ctor)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    ctor = JS_UNDEFINED;
  }
  if (JS_IsFunction(ctx, ctor)) {
    JSValue args[4] = {JS_NewFloat64(ctx, x), JS_NewFloat64(ctx, y), JS_NewFloat64(ctx, width),
                       JS_NewFloat64(ctx, height)};
    JSValue rect = JS_CallConstructor(ctx, ctor, 4, args);
    JS_FreeValue(ctx, ctor);
    if (!JS_IsException(rect)) return rect;
    // A constructor that throws also ends in the plain object below, again with the exception
    // cleared.
    JS_FreeValue(ctx, JS_GetException(ctx));
  } else {
    JS_FreeValue(ctx, ctor);
  }
  JSValue obj = JS_NewObject(ctx);
  if (JS_IsException(obj)) return obj;
  set_num(ctx, obj, "x", x);
  set_num(ctx, obj, "y", y);
  set_num(ctx, obj, "top", y);
  set_num(ctx, obj, "left", x);
  set_num(ctx, obj, "right", x + width);
  set_num(ctx, obj, "bottom", y + height);
  set_num(ctx, obj, "width", width);
  set_num(ctx, obj, "height", height);
  return obj;
}

// Builds a plain object directly and never calls the global DOMRect constructor, unlike
// kx_make_dom_rect.
JSValue kx_io_make_rect(JSContext *ctx, double x, double y, double width, double height) {
  JSValue obj = JS_NewObject(ctx);
  if (JS_IsException(obj)) return obj;
  set_num(ctx, obj, "x", x);
  set_num(ctx, obj, "y", y);
  set_num(ctx, obj, "width", width);
  set_num(ctx, obj, "height", height);
  set_num(ctx, obj, "top", y);
  set_num(ctx, obj, "right", x + width);
  set_num(ctx, obj, "bottom", y + height);
  set_num(ctx, obj, "left", x);
  return obj;
}

void kx_js_flush_layout(kx_js *js) {
  // The guard makes a nested request return at once: if the callback leads back here while it is
  // running, layout is not started a second time inside itself.
  if (!js || !js->layout_flush_cb || js->layout_flush_guard) return;
  js->layout_flush_guard = 1;
  js->layout_flush_cb(js->layout_flush_ud);
  js->layout_flush_guard = 0;
}

// Uses the style callback when one is set and the full layout callback otherwise, each with its
// own user data. It shares the guard with kx_js_flush_layout, so neither flush can start inside
// the other.
void kx_js_flush_style(kx_js *js) {
  if (!js || js->layout_flush_guard) return;
  kx_js_layout_flush_cb cb = js->style_flush_cb ? js->style_flush_cb : js->layout_flush_cb;
  void *ud = js->style_flush_cb ? js->style_flush_ud : js->layout_flush_ud;
  if (!cb) return;
  js->layout_flush_guard = 1;
  cb(ud);
  js->layout_flush_guard = 0;
}

// Returns the DOM node behind an element wrapper, or NULL for any other value. That makes it both
// the type check and the accessor for arguments coming from script.
static kx_node *wrapper_node(JSValueConst value) {
  JSClassID id = kx_js_class_id(KX_JS_CLASS_ELEMENT);
  return id ? (kx_node *)JS_GetOpaque(value, id) : NULL;
}


// ---------------------------------------------------------------------------
// IntersectionObserver
// ---------------------------------------------------------------------------

struct kx_io_target {
  JSValue target;  // owned reference to the element wrapper
  // The state sent with the last entry. It has no meaning until reported is set.
  int32_t last_intersecting;
  // Zero until the first entry is made. It forces that first entry even when the target lies
  // outside the root.
  int32_t reported;
};

struct kx_io_observer {
  JSValue callback;  // owned; undefined unless the constructor got a function
  JSValue object;    // owned: the observer's script object
  JSValue root;      // owned: the root element's wrapper, or null (the viewport)
  GArray *targets;   // kx_io_target
  double margin[4];  // top, right, bottom, left, px
  int32_t dead;
};

static kx_io_observer *io_of(kx_js *js, JSValueConst this_val) {
  if (!js || !js->io_observers || !JS_IsObject(this_val)) return NULL;
  for (guint i = 0; i < js->io_observers->len; i++) {
    kx_io_observer *obs = (kx_io_observer *)js->io_observers->pdata[i];
    // Records are matched by the identity of the script object. Each record owns a reference to
    // its object, so the address cannot pass to another object while the record is listed.
    if (JS_VALUE_GET_PTR(obs->object) == JS_VALUE_GET_PTR(this_val)) return obs;
  }
  return NULL;
}

// Works with the runtime alone because teardown passes no context. It releases the references the
// record owns, then the record itself; the caller must drop the pointer from the list.
static void io_free(JSRuntime *rt, kx_io_observer *obs) {
  for (guint i = 0; i < obs->targets->len; i++)
    JS_FreeValueRT(rt, g_array_index(obs->targets, kx_io_target, i).target);
  g_array_free(obs->targets, TRUE);
  JS_FreeValueRT(rt, obs->callback);
  JS_FreeValueRT(rt, obs->root);
  JS_FreeValueRT(rt, obs->object);
  g_free(obs);
}

// One rootMargin piece in px: a decimal number (point as separator in any
// locale), a percentage of `pct_of` when "%" follows it at once; any other
// unit counts as px.
static double margin_piece(const char *piece, double pct_of) {
  char *end = NULL;
  double v = g_ascii_strtod(piece, &end);
  // Text without a leading number, such as "auto", counts as 0, and so does a value too large to
  // be finite.
  if (!end || end == piece || !isfinite(v)) return 0;
  if (*end == '%') return v * pct_of / 100.0;
  return v;
}

// Turns rootMargin text into four pixel values. Percentages are resolved here, once, against the
// layout root's size at that moment, or 1000 by 800 when there is no layout yet, so later size
// changes don't alter them.
static void io_read_margin(kx_js *js, const char *text, double margin[4]) {
  margin[0] = margin[1] = margin[2] = margin[3] = 0;
  double root_w = 1000, root_h = 800;
  if (js->layout_root) {
    root_w = js->layout_root->w;
    root_h = js->layout_root->h;
  }
  char **parts = g_strsplit_set(text, " \t\r\n", -1);
  const char *p[4];
  int n = 0;
  // Splitting on a set of separators yields empty strings between neighbouring blanks. These are
  // dropped, and pieces after the fourth are ignored.
  for (int i = 0; parts[i] && n < 4; i++)
    if (parts[i][0]) p[n++] = parts[i];
  // Sides as the margin shorthand spreads the pieces: top, right, bottom, left.
  static const int spread[5][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
  // Even sides are top and bottom and take percentages of the height; odd sides take them of the
  // width. On a 1000 by 800 root, "10% 20px" has n = 2 and row {0, 1, 0, 1}, giving 80, 20, 80,
  // 20. Empty text leaves all four at zero.
  for (int side = 0; n > 0 && side < 4; side++)
    margin[side] = margin_piece(p[spread[n][side]], side % 2 == 0 ? root_h : root_w);
  g_strfreev(parts);
}

static JSValue io_observe(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_js *js = kx_js_from_context(ctx);
  kx_io_observer *obs = io_of(js, this_val);
  if (!obs || obs->dead || argc < 1) return JS_UNDEFINED;
  kx_node *node = wrapper_node(argv[0]);
  if (!node) return JS_UNDEFINED;
  // Compares nodes, not wrappers, so observing an element twice keeps one entry and its reported
  // state.
  for (guint i = 0; i < obs->targets->len; i++)
    if (wrapper_node(g_array_index(obs->targets, kx_io_target, i).target) == node) return JS_UNDEFINED;
  // The entry takes its own reference to the wrapper and starts unreported, so the next pass that
  // reaches it delivers an initial entry. Nothing is delivered from within this call.
  kx_io_target entry = {JS_DupValue(ctx, argv[0]), 0, 0};
  g_array_append_val(obs->targets, entry);
  js->dom_mutated = 1;
  return JS_UNDEFINED;
}

static JSValue io_unobserve(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_io_observer *obs = io_of(kx_js_from_context(ctx), this_val);
  if (!obs || argc < 1) return JS_UNDEFINED;
  kx_node *node = wrapper_node(argv[0]);
  if (!node) return JS_UNDEFINED;
  for (guint i = 0; i < obs->targets->len; i++) {
    kx_io_target *t = &g_array_index(obs->targets, kx_io_target, i);
    if (wrapper_node(t->target) == node) {
      // The reference is released before the removal, because afterwards the slot that t points to
      // holds the next target. One match is enough, as observe refuses duplicates.
      JS_FreeValue(ctx, t->target);
      g_array_remove_index(obs->targets, i);
      break;
    }
  }
  return JS_UNDEFINED;
}

// Releases all targets but leaves the record in the context's list, so the same observer can be
// given new targets with observe.
static JSValue io_disconnect(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)argc, (void)argv;
  kx_io_observer *obs = io_of(kx_js_from_context(ctx), this_val);
  if (!obs) return JS_UNDEFINED;
  for (guint i = 0; i < obs->targets->len; i++)
    JS_FreeValue(ctx, g_array_index(obs->targets, kx_io_target, i).target);
  g_array_set_size(obs->targets, 0);
  return JS_UNDEFINED;
}

// The array is always empty: a pass hands its entries to the callback as soon as it has made them,
// so there is no queue to take from.
static JSValue io_take_records(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  return JS_NewArray(ctx);
}

static const JSCFunctionListEntry k_io_methods[] = {
    JS_CFUNC_DEF("observe", 1, io_observe),
    JS_CFUNC_DEF("unobserve", 1, io_unobserve),
    JS_CFUNC_DEF("disconnect", 0, io_disconnect),
    JS_CFUNC_DEF("takeRecords", 0, io_take_records),
};

// Gives `obj` the methods of `list` it does not reach as functions.
static void ensure_methods(JSContext *ctx, JSValueConst obj, const JSCFunctionListEntry *list, int n) {
  for (int i = 0; i < n; i++) {
    JSValue have = JS_GetPropertyStr(ctx, obj, list[i].name);
    int ok = JS_IsFunction(ctx, have);
    JS_FreeValue(ctx, have);
    if (!ok) JS_SetPropertyFunctionList(ctx, obj, &list[i], 1);
  }
}

// Creates the script object together with the native record that io_of later finds by it. A
// callback that is not a function does not throw; the record then holds undefined and a pass calls
// nothing.
static JSValue io_ctor(JSContext *ctx, JSValueConst new_target, int argc, JSValueConst *argv) {
  kx_js *js = kx_js_from_context(ctx);
  JSValue obj = js_win_instance(ctx, new_target);
  if (JS_IsException(obj) || !js) return obj;
  kx_io_observer *obs = g_new0(kx_io_observer, 1);
  obs->callback = argc > 0 && JS_IsFunction(ctx, argv[0]) ? JS_DupValue(ctx, argv[0]) : JS_UNDEFINED;
  obs->root = JS_NULL;
  obs->targets = g_array_new(FALSE, TRUE, sizeof(kx_io_target));
  if (argc > 1 && JS_IsObject(argv[1])) {
    JSValue root = JS_GetPropertyStr(ctx, argv[1], "root");
    // An element wrapper's reference moves into the record. Any other value is released here, and
    // the root stays null, which means the viewport.
    if (wrapper_node(root))
      obs->root = root;
    else
      JS_FreeValue(ctx, root);
    JSValue margin = JS_GetPropertyStr(ctx, argv[1], "rootMargin");
    if (JS_IsString(margin)) {
      const char *text = JS_ToCString(ctx, margin);
      if (text) io_read_margin(js, text, obs->margin);
      JS_FreeCString(ctx, text);
    }
    JS_FreeValue(ctx, margin);
    // Reading the options can run script getters that throw. Such an error is dropped here and the
    // observer is still created.
    if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
  }
  JS_SetPropertyStr(ctx, obj, "root", JS_DupValue(ctx, obs->root));
  JS_SetPropertyStr(ctx, obj, "rootMargin", JS_NewString(ctx, "0px"));
  JS_SetPropertyStr(ctx, obj, "thresholds", JS_NewArray(ctx));
  ensure_methods(ctx, obj, k_io_methods, (int)G_N_ELEMENTS(k_io_methods));
  // The record holds the object for the callback's second argument, so an
  // observer lives as long as the context.
  obs->object = JS_DupValue(ctx, obj);
  if (!js->io_observers) js->io_observers = g_ptr_array_new();
  g_ptr_array_add(js->io_observers, obs);
  return obj;
}

static void set_rect(JSContext *ctx, JSValueConst obj, const char *name, double x, double y, double w,
                     double h) {
  JS_SetPropertyStr(ctx, obj, name, kx_io_make_rect(ctx, x, y, w, h));
}

// Computes the entries of one observer and calls its callback.
static void io_run(kx_js *js, JSContext *ctx, JSValueConst global, kx_io_observer *obs) {
  // Everything in the view's coordinates, as the entries report them.
  double rx, ry, rw, rh;
  // A root element that has no box in the current tree falls back to the viewport, just as if no
  // root had been given.
  kx_node *root_node = wrapper_node(obs->root);
  kx_box *root_box = root_node ? kx_box_find_by_dom(js, js->layout_root, root_node) : NULL;
  kx_box_rect r;
  if (root_box) {
    kx_js_box_client_rect(js, root_box, &r);
    rx = r.x, ry = r.y, rw = r.w, rh = r.h;
  } else {
    rx = ry = 0;
    rw = global_number(ctx, global, "innerWidth", 0);
    rh = global_number(ctx, global, "innerHeight", 0);
    // Written as a negated comparison so that NaN is caught along with zero and negative sizes.
    if (!(rw > 0)) rw = 1000;
    if (!(rh > 0)) rh = 800;
  }
  // Positive margins push the edges outwards and negative ones pull them in. A viewport 800 high
  // with 80 above and below reaches from -80 to 880, so targets count as intersecting before they
  // scroll into view.
  double left = rx - obs->margin[3], top = ry - obs->margin[0];
  double right = rx + rw + obs->margin[1], bottom = ry + rh + obs->margin[2];
  JSValue entries = JS_NewArray(ctx);
  uint32_t count = 0;
  GArray *rects = g_array_new(FALSE, TRUE, sizeof(kx_box_rect));
  for (guint i = 0; i < obs->targets->len; i++) {
    kx_io_target *t = &g_array_index(obs->targets, kx_io_target, i);
    kx_node *node = wrapper_node(t->target);
    // The target's rectangle as its getBoundingClientRect gives it: the
    // union of an inline element's line fragments.
    g_array_set_size(rects, 0);
    int shown = node ? kx_js_element_client_rects(js, node, rects) > 0 : 0;
    // A target with no rectangles still gets its first entry, with zero sizes and not
    // intersecting. Once reported, it is passed over here and its stored state stays as it was.
    if (!shown && t->reported) continue;
    double tx = 0, ty = 0, tw = 0, th = 0, ratio = 0;
    double ix = 0, iy = 0, iw = 0, ih = 0;
    int intersecting = 0;
    if (shown) {
      r = kx_js_rects_union(rects);
      tx = r.x, ty = r.y, tw = r.w, th = r.h;
      double il = fmax(tx, left), ir = fmin(tx + tw, right);
      double it = fmax(ty, top), ib = fmin(ty + th, bottom);
      // Only an overlap with real area gives a rectangle and a ratio. A target 100 by 200 at y 700
      // under a root ending at 800 overlaps by 100 by 100, so the ratio is 0.5.
      if (ir > il && ib > it) {
        ix = il, iy = it, iw = ir - il, ih = ib - it;
        ratio = tw * th > 0 ? iw * ih / (tw * th) : 0;
      }
      // These comparisons include equality, unlike the area test above, so that a target without
      // width or height can intersect at all.
      intersecting = tx <= right && tx + tw >= left && ty <= bottom && ty + th >= top;
      // An area ratio is undefined for a target with no area. An empty marker element inside the
      // root therefore reports 1.
      if (intersecting && !(ratio > 0) && !(fmin(iw, ih) > 0)) ratio = 1;
    }
    // After the first entry, only a change between intersecting and not intersecting makes
    // another. A change of ratio alone is not reported.
    if (t->reported && t->last_intersecting == intersecting) continue;
    t->last_intersecting = intersecting;
    t->reported = 1;
    JSValue entry = JS_NewObject(ctx);
    JS_SetPropertyStr(ctx, entry, "target", JS_DupValue(ctx, t->target));
    JS_SetPropertyStr(ctx, entry, "isIntersecting", JS_NewBool(ctx, intersecting));
    JS_SetPropertyStr(ctx, entry, "isVisible", JS_NewBool(ctx, intersecting));
    JS_SetPropertyStr(ctx, entry, "intersectionRatio", JS_NewFloat64(ctx, ratio));
    JS_SetPropertyStr(ctx, entry, "time", JS_NewInt32(ctx, 0));
    set_rect(ctx, entry, "boundingClientRect", tx, ty, tw, th);
    set_rect(ctx, entry, "intersectionRect", ix, iy, iw, ih);
    set_rect(ctx, entry, "rootBounds", left, top, right - left, bottom - top);
    JS_SetPropertyUint32(ctx, entries, count++, entry);
  }
  g_array_free(rects, TRUE);
  // The callback runs once with all entries, after the loop, because it may call observe or
  // unobserve and so change the targets array the loop points into.
  if (count > 0) {
    if (JS_IsFunction(ctx, obs->callback)) {
      // The callback gets a fresh time budget. The old deadline is put back afterwards, so script
      // that was already running keeps its own limit.
      int64_t saved = js->budget_deadline;
      js->budget_deadline = g_get_monotonic_time() + js_budget_us();
      JSValue args[2] = {entries, obs->object};
      JSValue result = JS_Call(ctx, obs->callback, obs->object, 2, args);
      js->budget_deadline = saved;
      // An error is logged and cleared, so it neither stops the observers after this one nor stays
      // pending. The text can be NULL if the conversion to a string fails, hence the empty
      // substitute.
      if (JS_IsException(result)) {
        JSValue error = JS_GetException(ctx);
        const char *text = JS_ToCString(ctx, error);
        if (js->log_cb) {
          char *line = g_strdup_printf("JS error in IntersectionObserver: %s", text ? text : "");
          js->log_cb(line, js->log_ud);
          g_free(line);
        }
        JS_FreeCString(ctx, text);
        JS_FreeValue(ctx, error);
      }
      JS_FreeValue(ctx, result);
    }
    js->dom_mutated = 1;
  }
  JS_FreeValue(ctx, entries);
}

// ---------------------------------------------------------------------------
// ResizeObserver
// ---------------------------------------------------------------------------

static int array_length(JSContext *ctx, JSValueConst array) {
  JSValue v = JS_GetPropertyStr(ctx, array, "length");
  int32_t n = 0;
  if (JS_ToInt32(ctx, &n, v) < 0) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    n = 0;
  }
  JS_FreeValue(ctx, v);
  return n < 0 ? 0 : n;
}

// There is no native record here as there is for IntersectionObserver: the callback and the
// targets live on the script object under engine-private keys. An object without a stored callback
// is ignored.
static JSValue ro_observe(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_js *js = kx_js_from_context(ctx);
  if (!js || argc < 1 || !JS_IsObject(this_val)) return JS_UNDEFINED;
  JSValue cb = kx_js_key_get(ctx, this_val, KX_JS_KEY_OBSERVER_CALLBACK);
  int has_cb = JS_IsFunction(ctx, cb);
  JS_FreeValue(ctx, cb);
  if (!has_cb) return JS_UNDEFINED;
  JSValue targets = kx_js_key_get(ctx, this_val, KX_JS_KEY_OBSERVER_TARGETS);
  // Only the first observe finds no array. It creates one and lists the observer with the context,
  // so an observer is listed once however many targets it gets.
  if (!JS_IsArray(targets)) {
    JS_FreeValue(ctx, targets);
    targets = JS_NewArray(ctx);
    kx_js_key_set(ctx, this_val, KX_JS_KEY_OBSERVER_TARGETS, JS_DupValue(ctx, targets));
    if (!js->resize_observers) js->resize_observers = g_ptr_array_new();
    // A pointer array cannot be relied on to hold a JSValue directly, since it may be wider than a
    // pointer. Each one gets its own heap cell, which teardown releases and frees.
    JSValue *held = g_new(JSValue, 1);
    *held = JS_DupValue(ctx, this_val);
    g_ptr_array_add(js->resize_observers, held);
  }
  int len = array_length(ctx, targets);
  int present = 0;
  // Looks for the same value by strict equality, so a target observed again is not added twice.
  for (int i = 0; i < len && !present; i++) {
    JSValue v = JS_GetPropertyUint32(ctx, targets, (uint32_t)i);
    present = JS_IsStrictEqual(ctx, v, argv[0]);
    JS_FreeValue(ctx, v);
  }
  if (!present) JS_SetPropertyUint32(ctx, targets, (uint32_t)len, JS_DupValue(ctx, argv[0]));
  JS_FreeValue(ctx, targets);
  js->dom_mutated = 1;
  return JS_UNDEFINED;
}

static JSValue ro_noop(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)ctx, (void)this_val, (void)argc, (void)argv;
  return JS_UNDEFINED;
}

static const JSCFunctionListEntry k_ro_methods[] = {
    JS_CFUNC_DEF("observe", 2, ro_observe),
    JS_CFUNC_DEF("unobserve", 1, ro_noop),
    JS_CFUNC_DEF("disconnect", 0, ro_noop),
};

// Only stores the callback. The observer joins the context's list at its first observe, so one
// that never observes is not kept alive by it.
static JSValue ro_ctor(JSContext *ctx, JSValueConst new_target, int argc, JSValueConst *argv) {
  JSValue obj = js_win_instance(ctx, new_target);
  if (JS_IsException(obj)) return obj;
  if (argc > 0 && JS_IsFunction(ctx, argv[0]))
    kx_js_key_set(ctx, obj, KX_JS_KEY_OBSERVER_CALLBACK, JS_DupValue(ctx, argv[0]));
  ensure_methods(ctx, obj, k_ro_methods, (int)G_N_ELEMENTS(k_ro_methods));
  return obj;
}

// Wraps the size in an array with one element, the form in which script reads entries, for
// instance as contentBoxSize[0].inlineSize. Width is passed as the inline size and height as the
// block size.
static JSValue size_array(JSContext *ctx, double inline_size, double block_size) {
  JSValue array = JS_NewArray(ctx);
  JSValue size = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, size, "inlineSize", JS_NewFloat64(ctx, inline_size));
  JS_SetPropertyStr(ctx, size, "blockSize", JS_NewFloat64(ctx, block_size));
  JS_SetPropertyUint32(ctx, array, 0, size);
  return array;
}

// The number an object keeps under an engine-private key, or NaN.
static double key_number(JSContext *ctx, JSValueConst obj, int32_t key) {
  JSValue v = kx_js_key_get(ctx, obj, key);
  // NaN equals nothing, itself included, so a target without a stored size always differs from its
  // measured one and gets a first entry.
  double out = NAN;
  if (!JS_IsNumber(v) || JS_ToFloat64(ctx, &out, v) < 0) out = NAN;
  JS_FreeValue(ctx, v);
  return out;
}

// Compares each target's content size with the size stored on its wrapper and calls the callback
// once with all that differ. Without a callable callback or a targets array the length is 0 and
// nothing is delivered.
static void ro_run(kx_js *js, JSContext *ctx, JSValueConst observer) {
  JSValue cb = kx_js_key_get(ctx, observer, KX_JS_KEY_OBSERVER_CALLBACK);
  JSValue targets = kx_js_key_get(ctx, observer, KX_JS_KEY_OBSERVER_TARGETS);
  int len = JS_IsFunction(ctx, cb) && JS_IsArray(targets) ? array_length(ctx, targets) : 0;
  JSValue entries = JS_NewArray(ctx);
  uint32_t count = 0;
  for (int i = 0; i < len; i++) {
    // The flush comes before the box lookup in every round, because it can bring in a new tree. A
    // box pointer kept from an earlier round could then point into the old one.
    kx_js_flush_layout(js);
    JSValue target = JS_GetPropertyUint32(ctx, targets, (uint32_t)i);
    kx_node *node = wrapper_node(target);
    kx_box *box = node && js->layout_root ? kx_box_find_by_dom(js, js->layout_root, node) : NULL;
    // A target without a box measures 0 by 0, so losing its box is reported as a change to zero,
    // and getting it back as another change.
    double cw = 0, ch = 0, bw = 0, bh = 0;
    if (box) {
      cw = box->w, ch = box->h;
      // The box's own width is the content width. With 100 of content, 10 of padding and 1 of
      // border on each side, the border box is 122 wide.
      bw = cw + box->padding[1] + box->padding[3] + box->border[1] + box->border[3];
      bh = ch + box->padding[0] + box->padding[2] + box->border[0] + box->border[2];
    }
    double old_w = key_number(ctx, target, KX_JS_KEY_RO_WIDTH);
    double old_h = key_number(ctx, target, KX_JS_KEY_RO_HEIGHT);
    // Only the content size is compared, so a change of padding or border alone gives no entry.
    if (old_w == cw && old_h == ch) {
      JS_FreeValue(ctx, target);
      continue;
    }
    // The new size is stored before the callback runs. If the callback resizes the target again, a
    // later pass sees the difference.
    kx_js_key_set(ctx, target, KX_JS_KEY_RO_WIDTH, JS_NewFloat64(ctx, cw));
    kx_js_key_set(ctx, target, KX_JS_KEY_RO_HEIGHT, JS_NewFloat64(ctx, ch));
    JSValue entry = JS_NewObject(ctx);
    // Setting the property takes over the reference to target, so this path must not free it,
    // unlike the early continue above.
    JS_SetPropertyStr(ctx, entry, "target", target);
    JS_SetPropertyStr(ctx, entry, "contentRect", kx_make_dom_rect(ctx, 0, 0, cw, ch));
    JS_SetPropertyStr(ctx, entry, "borderBoxSize", size_array(ctx, bw, bh));
    // Both properties share one array. The first receives an extra reference and the second takes
    // the original, which leaves nothing to free here.
    JSValue content = size_array(ctx, cw, ch);
    JS_SetPropertyStr(ctx, entry, "contentBoxSize", JS_DupValue(ctx, content));
    JS_SetPropertyStr(ctx, entry, "devicePixelContentBoxSize", content);
    JS_SetPropertyUint32(ctx, entries, count++, entry);
  }
  if (count > 0) {
    JSValue args[2] = {entries, JS_DupValue(ctx, observer)};
    JSValue result = JS_Call(ctx, cb, observer, 2, args);
    // An exception from the callback is discarded so that the remaining observers still run.
    if (JS_IsException(result)) JS_FreeValue(ctx, JS_GetException(ctx));
    JS_FreeValue(ctx, result);
    JS_FreeValue(ctx, args[1]);
    js->dom_mutated = 1;
  }
  JS_FreeValue(ctx, entries);
  JS_FreeValue(ctx, targets);
  JS_FreeValue(ctx, cb);
}

// ---------------------------------------------------------------------------
// Layout root, installation and teardown
// ---------------------------------------------------------------------------

void kx_js_set_layout_root(kx_js *js, kx_box *root) {
  if (!js) return;
  js->layout_given = 1;
  if (!root) js->layout_withdrawals++;
  // The tables hold bare pointers into the old tree, so they are emptied when the root changes.
  // Handing in the same root again keeps them.
  if (root != js->layout_root) box_cache_reset(js);
  js->layout_root = root;
  // Runs before the passes below, since io_run reads innerWidth and innerHeight from the global
  // object.
  kx_js_sync_window_metrics(js);
  JSContext *ctx = js->context;
  // A null root still withdraws the old tree above, but there is nothing to measure, so no
  // observer runs.
  if (!root || !ctx || js->halted) return;
  JSValue global = JS_GetGlobalObject(ctx);
  if (js->io_observers) {
    // Callbacks may make new observers; only those present now run.
    guint n = js->io_observers->len;
    // The root and the list length are checked again each round because a callback may change
    // either. With two observers present, a third made by the first callback waits for the next
    // pass.
    for (guint i = 0; i < n && i < js->io_observers->len && js->layout_root; i++) {
      kx_io_observer *obs = (kx_io_observer *)js->io_observers->pdata[i];
      if (obs->dead || obs->targets->len == 0) continue;
      // Keeps the script object alive for the whole run, whatever the callback does with its own
      // references.
      JSValue keep = JS_DupValue(ctx, obs->object);
      io_run(js, ctx, global, obs);
      JS_FreeValue(ctx, keep);
    }
  }
  if (js->resize_observers) {
    guint n = js->resize_observers->len;
    for (guint i = 0; i < n && i < js->resize_observers->len && js->layout_root; i++) {
      // Copies the value out of its cell with a reference of its own, so the run does not depend
      // on the list staying unchanged.
      JSValue observer = JS_DupValue(ctx, *(JSValue *)js->resize_observers->pdata[i]);
      ro_run(js, ctx, observer);
      JS_FreeValue(ctx, observer);
    }
  }
  JS_FreeValue(ctx, global);
}

void kx_bind_ctor_proto_fn(JSContext *ctx, JSValueConst global, const char *ctor_name,
                           const char *method, JSCFunction *fn, int length) {
  JSValue ctor = JS_GetPropertyStr(ctx, global, ctor_name);
  JSValue proto = JS_IsObject(ctor) ? JS_GetPropertyStr(ctx, ctor, "prototype") : JS_UNDEFINED;
  // A missing constructor or prototype is passed over silently, and the function is simply not
  // bound.
  if (JS_IsObject(proto)) {
    JSAtom atom = JS_NewAtom(ctx, method);
    // The result is 1 if the property exists, inherited ones included, and -1 on an exception.
    // Only a definite 0 adds the function, so an existing one is never replaced. The flags leave
    // it non-enumerable, like built-in methods.
    if (JS_HasProperty(ctx, proto, atom) == 0)
      JS_DefinePropertyValue(ctx, proto, atom, JS_NewCFunction(ctx, fn, method, length),
                             JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
    JS_FreeAtom(ctx, atom);
  }
  if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
  JS_FreeValue(ctx, proto);
  JS_FreeValue(ctx, ctor);
}

void js_install_layout_observers(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  // Both constructors must be on the global object before the loop below, which finds them there
  // by name to reach their prototypes.
  JS_SetPropertyStr(ctx, global, "IntersectionObserver",
                    js_win_ctor(ctx, "IntersectionObserver", (JSCFunction *)io_ctor, 1));
  JS_SetPropertyStr(ctx, global, "ResizeObserver",
                    js_win_ctor(ctx, "ResizeObserver", (JSCFunction *)ro_ctor, 1));
  // The prototype members of the two observers, in definition order.
  static const struct {
    const char *ctor, *method;
    JSCFunction *fn;
    int length;
  } members[] = {
      {"IntersectionObserver", "observe", io_observe, 1},
      {"IntersectionObserver", "unobserve", io_unobserve, 1},
      {"IntersectionObserver", "disconnect", io_disconnect, 0},
      {"IntersectionObserver", "takeRecords", io_take_records, 0},
      {"ResizeObserver", "observe", ro_observe, 2},
      {"ResizeObserver", "unobserve", ro_noop, 1},
      {"ResizeObserver", "disconnect", ro_noop, 0},
  };
  for (const auto &m : members) kx_bind_ctor_proto_fn(ctx, global, m.ctor, m.method, m.fn, m.length);
}

// Releases script values through the runtime, so it must run while js->runtime is still valid.
// Each pointer is cleared after its release, so a second call finds nothing to do.
void js_layout_observers_teardown(kx_js *js) {
  if (js->io_observers) {
    for (guint i = 0; i < js->io_observers->len; i++) {
      kx_io_observer *obs = (kx_io_observer *)js->io_observers->pdata[i];
      obs->dead = 1;
      io_free(js->runtime, obs);
    }
    // The array was created without a free function, so this frees only its storage. The records
    // themselves had to be freed in the loop.
    g_ptr_array_free(js->io_observers, TRUE);
    js->io_observers = NULL;
  }
  if (js->resize_observers) {
    for (guint i = 0; i < js->resize_observers->len; i++) {
      JSValue *held = (JSValue *)js->resize_observers->pdata[i];
      JS_FreeValueRT(js->runtime, *held);
      g_free(held);
    }
    g_ptr_array_free(js->resize_observers, TRUE);
    js->resize_observers = NULL;
  }
  // Destroying the tables frees no nodes or boxes, since they only borrowed them. Clearing both
  // root markers as well keeps a later lookup from taking an old tree for a known one.
  if (js->box_cache) g_hash_table_destroy(js->box_cache);
  if (js->run_cache) g_hash_table_destroy(js->run_cache);
  js->box_cache = NULL;
  js->run_cache = NULL;
  js->box_cache_root = js->box_search_root = NULL;
  js->box_search_count = 0;
}
