// Recorded mutations: the operations through which script changes to the
// document keep the DOM generation and the document's indexes current, the
// MutationObserver class, the matching of a change against the observers'
// registrations and the delivery of records by one queued job.
//
// Registrations and records hold the wrappers of the nodes they name
// (counted references), never bare nodes: a node freed while a record is
// pending leaves a dead wrapper behind, which scripts see as a node-less
// object, and a registration whose node is gone matches nothing.
#include <string.h>

#include <string>
#include <vector>

#include "script/script_internal.h"

namespace {

// One observed target with its options. target_node() resolves the target afresh at each match, so
// a wrapper whose node is gone matches nothing. The flags hold 0 or 1; the absent state that
// read_flag() reports as -1 is settled in mut_observe().
struct kx_mut_registration {
  JSValue target;  // owned: the node's wrapper (or the document object)
  int32_t subtree, child_list, attributes, character_data;
  int32_t attribute_old_value, character_data_old_value;
  // Kept apart from the list because an empty attributeFilter is still a filter: with has_filter
  // set and no names, no attribute change matches.
  int32_t has_filter;
  std::vector<std::string> filter;
};

// One change as seen by one observer. Each observer gets its own copy with its own references, so
// record_free() can drop one without regard to the others.
struct kx_mut_record {
  const char *type;  // static
  JSValue target, added, removed, prev, next;  // owned wrappers, or null
  char *attr_name;  // owned or NULL
  char *old_value;  // owned or NULL
};

// Native half of a MutationObserver object, reached through the object's opaque pointer and
// deleted by mut_finalizer(). js->mut_observers lists it by bare pointer, so it has to leave that
// list before it is deleted.
struct kx_mut_observer {
  kx_js *js;         // NULL once the context tore the list down
  JSValue callback;  // owned
  JSValue object;    // not counted, except while pinned
  // Set by disconnect() and cleared by the next successful observe(); emission and delivery both
  // skip the observer while it is set.
  int32_t disconnected;
  int32_t pinned;
  std::vector<kx_mut_registration> registrations;
  std::vector<kx_mut_record *> pending;
};

// The engine class id of MutationObserver: a slot of the host's class
// table, taken with the others when the first context is made.
JSClassID mut_class_id(void) { return kx_js_class_id(KX_JS_CLASS_MUTATION_OBSERVER); }

// Works from the runtime alone, because finalizers and teardown call it without a context. Unused
// node slots hold JS_NULL and unused strings NULL, both of which can be freed as they are.
void record_free(JSRuntime *rt, kx_mut_record *record) {
  JS_FreeValueRT(rt, record->target);
  JS_FreeValueRT(rt, record->added);
  JS_FreeValueRT(rt, record->removed);
  JS_FreeValueRT(rt, record->prev);
  JS_FreeValueRT(rt, record->next);
  g_free(record->attr_name);
  g_free(record->old_value);
  delete record;
}

// Releases every script value the observer holds, its pin included.
void observer_release(JSRuntime *rt, kx_mut_observer *obs) {
  for (kx_mut_registration &reg : obs->registrations) JS_FreeValueRT(rt, reg.target);
  obs->registrations.clear();
  for (kx_mut_record *record : obs->pending) record_free(rt, record);
  obs->pending.clear();
  // The pin goes last and its flag is cleared first: this free may drop the final reference and
  // run mut_finalizer(), which calls back in here and must find empty lists and no pin. The
  // observer may be deleted on return unless the caller holds its object.
  if (obs->pinned) {
    obs->pinned = 0;
    JS_FreeValueRT(rt, obs->object);
  }
}

// Runs when the script object dies. An object whose construction ended before JS_SetOpaque has no
// native half and is left at the first test.
void mut_finalizer(JSRuntime *rt, JSValueConst value) {
  kx_mut_observer *obs = (kx_mut_observer *)JS_GetOpaque(value, mut_class_id());
  if (!obs) return;
  if (obs->js && obs->js->mut_observers) {
    GPtrArray *list = obs->js->mut_observers;
    for (guint i = 0; i < list->len; i++)
      if (list->pdata[i] == obs) {
        // Fills the gap with the last entry, so the list does not keep creation order: removing A
        // from A, B, C leaves C, B.
        g_ptr_array_remove_index_fast(list, i);
        break;
      }
  }
  observer_release(rt, obs);
  JS_FreeValueRT(rt, obs->callback);
  delete obs;
}

// Yields NULL for a value of another class, which lets the script methods return quietly when
// called on a foreign `this`.
kx_mut_observer *observer_of(JSValueConst value) {
  JSClassID id = mut_class_id();
  return id ? (kx_mut_observer *)JS_GetOpaque(value, id) : NULL;
}

JSValue node_value(JSContext *ctx, kx_node *node) {
  return node ? kx_js_node_value(ctx, node) : JS_NULL;
}

// The node a registration or observe() argument names: an Element wrapper's
// node, or the document root for the page's `document` object.
kx_node *target_node(kx_js *js, JSValueConst value) {
  // The element test comes first and is cheap. The page's `document` is recognised by object
  // identity, comparing the global property's object pointer with the value's.
  if (!JS_IsObject(value)) return NULL;
  kx_node *node = (kx_node *)JS_GetOpaque(value, kx_js_class_id(KX_JS_CLASS_ELEMENT));
  if (node || !js->document_root) return node;
  JSValue global = JS_GetGlobalObject(js->context);
  JSValue doc = JS_GetPropertyStr(js->context, global, "document");
  int same = JS_IsObject(doc) && JS_VALUE_GET_PTR(doc) == JS_VALUE_GET_PTR(value);
  JS_FreeValue(js->context, doc);
  JS_FreeValue(js->context, global);
  return same ? js->document_root : NULL;
}

// A length that throws or will not convert counts as 0, and so does a negative one. The exception
// is taken and freed here so that it does not stay pending in the context.
int array_length(JSContext *ctx, JSValueConst value) {
  JSValue len = JS_GetPropertyStr(ctx, value, "length");
  int32_t n = 0;
  if (JS_IsException(len) || JS_ToInt32(ctx, &n, len) < 0) JS_FreeValue(ctx, JS_GetException(ctx));
  JS_FreeValue(ctx, len);
  return n < 0 ? 0 : n;
}

// -1 absent (undefined or missing), else 0 or 1 by truthiness.
int read_flag(JSContext *ctx, JSValueConst options, const char *name) {
  JSValue v = JS_GetPropertyStr(ctx, options, name);
  if (JS_IsException(v)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return -1;
  }
  int out = JS_IsUndefined(v) ? -1 : JS_ToBool(ctx, v) ? 1 : 0;
  JS_FreeValue(ctx, v);
  return out;
}

// Adds or replaces the registration for one node. Options are read and checked into a local
// registration first, so a call that ends in a TypeError leaves the observer's existing
// registrations untouched.
JSValue mut_observe(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_mut_observer *obs = observer_of(this_val);
  kx_js *js = kx_js_from_context(ctx);
  if (!obs || !js || argc < 1) return JS_UNDEFINED;
  kx_node *node = target_node(js, argv[0]);
  if (!node) return JS_UNDEFINED;
  kx_mut_registration reg{};
  // Default for a call without an options object. When there is one, the flag is overwritten
  // below, and childList then has to be given as true.
  reg.child_list = 1;
  if (argc >= 2 && JS_IsObject(argv[1])) {
    JSValueConst o = argv[1];
    int subtree = read_flag(ctx, o, "subtree");
    int child_list = read_flag(ctx, o, "childList");
    int attributes = read_flag(ctx, o, "attributes");
    int character_data = read_flag(ctx, o, "characterData");
    int attr_old = read_flag(ctx, o, "attributeOldValue");
    int cdata_old = read_flag(ctx, o, "characterDataOldValue");
    // An old-value option implies its kind when the kind was left out: {attributeOldValue: true}
    // reads attributes as -1, turns it into 1 and passes the checks below. With attributes: false
    // it stays 0.
    if (attr_old == 1 && attributes == -1) attributes = 1;
    if (cdata_old == 1 && character_data == -1) character_data = 1;
    JSValue filter = JS_GetPropertyStr(ctx, o, "attributeFilter");
    int has_filter = JS_IsObject(filter);
    if (has_filter) {
      int len = array_length(ctx, filter);
      for (int i = 0; i < len; i++) {
        JSValue item = JS_GetPropertyUint32(ctx, filter, (uint32_t)i);
        const char *text = JS_IsException(item) ? NULL : JS_ToCString(ctx, item);
        JS_FreeValue(ctx, item);
        // An entry that cannot be read or turned into a string is skipped and its exception
        // dropped; the other names still take effect.
        if (!text) {
          JS_FreeValue(ctx, JS_GetException(ctx));
          continue;
        }
        reg.filter.push_back(text);
        JS_FreeCString(ctx, text);
      }
      // A filter implies attributes in the same way, even if its list came out empty.
      if (attributes == -1) attributes = 1;
    } else if (JS_IsException(filter)) {
      JS_FreeValue(ctx, JS_GetException(ctx));
    }
    JS_FreeValue(ctx, filter);
    reg.subtree = subtree == 1;
    reg.child_list = child_list == 1;
    reg.attributes = attributes == 1;
    reg.character_data = character_data == 1;
    reg.attribute_old_value = attr_old == 1;
    reg.character_data_old_value = cdata_old == 1;
    reg.has_filter = has_filter;
    if (!reg.child_list && !reg.attributes && !reg.character_data)
      return JS_ThrowTypeError(ctx, "MutationObserver.observe: at least one of childList, "
                                    "attributes, characterData required");
    // Reached when another kind was requested, as in {childList: true, attributes: false,
    // attributeFilter: ["id"]}. Here attributes is an explicit 0, so the filter contradicts it.
    if ((has_filter || attr_old == 1) && attributes == 0)
      return JS_ThrowTypeError(ctx, "MutationObserver.observe: attributeOldValue/attributeFilter "
                                    "require attributes:true");
    if (cdata_old == 1 && character_data == 0)
      return JS_ThrowTypeError(ctx, "MutationObserver.observe: characterDataOldValue requires "
                                    "characterData:true");
  }
  // A node has at most one live registration per observer, so observing it again replaces the
  // options instead of adding to them. Nodes are compared, not wrappers; records already pending
  // stay.
  for (size_t i = 0; i < obs->registrations.size(); i++)
    if (target_node(js, obs->registrations[i].target) == node) {
      JS_FreeValue(ctx, obs->registrations[i].target);
      obs->registrations.erase(obs->registrations.begin() + (long)i);
      break;
    }
  // The argument is borrowed from the caller, so the registration takes a reference of its own,
  // now that no check can reject the call.
  reg.target = JS_DupValue(ctx, argv[0]);
  obs->registrations.push_back(std::move(reg));
  obs->disconnected = 0;
  // While it observes, the observer holds a reference to its own object, so it survives even if
  // the page keeps none. One pin serves any number of observe() calls, since observer_release()
  // drops just one.
  if (!obs->pinned) {
    obs->pinned = 1;
    JS_DupValue(ctx, obs->object);
  }
  return JS_UNDEFINED;
}

JSValue mut_disconnect(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)argc, (void)argv;
  kx_mut_observer *obs = observer_of(this_val);
  if (!obs) return JS_UNDEFINED;
  // Besides stopping new records, this discards the pending ones: observer_release() frees them
  // undelivered. The caller's `this` keeps the object alive while the pin is dropped.
  obs->disconnected = 1;
  observer_release(JS_GetRuntime(ctx), obs);
  return JS_UNDEFINED;
}

// Builds the script-side record and leaves the native one intact. JS_SetPropertyStr consumes the
// value it is given, hence the duplicate for each wrapper; record_free() later drops the
// originals.
JSValue record_to_value(JSContext *ctx, const kx_mut_record *r) {
  JSValue obj = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, obj, "type", JS_NewString(ctx, r->type));
  JS_SetPropertyStr(ctx, obj, "target", JS_DupValue(ctx, r->target));
  // A record carries at most one added and one removed node, so each of these arrays has length 0
  // or 1.
  JSValue added = JS_NewArray(ctx);
  if (!JS_IsNull(r->added)) JS_SetPropertyUint32(ctx, added, 0, JS_DupValue(ctx, r->added));
  JS_SetPropertyStr(ctx, obj, "addedNodes", added);
  JSValue removed = JS_NewArray(ctx);
  if (!JS_IsNull(r->removed)) JS_SetPropertyUint32(ctx, removed, 0, JS_DupValue(ctx, r->removed));
  JS_SetPropertyStr(ctx, obj, "removedNodes", removed);
  JS_SetPropertyStr(ctx, obj, "previousSibling", JS_DupValue(ctx, r->prev));
  JS_SetPropertyStr(ctx, obj, "nextSibling", JS_DupValue(ctx, r->next));
  JS_SetPropertyStr(ctx, obj, "attributeName",
                    r->attr_name ? JS_NewString(ctx, r->attr_name) : JS_NULL);
  JS_SetPropertyStr(ctx, obj, "attributeNamespace", JS_NULL);
  JS_SetPropertyStr(ctx, obj, "oldValue", r->old_value ? JS_NewString(ctx, r->old_value) : JS_NULL);
  return obj;
}

// Takes the records (freeing them) into a new script array.
JSValue records_to_array(JSContext *ctx, std::vector<kx_mut_record *> &records) {
  JSValue array = JS_NewArray(ctx);
  for (size_t i = 0; i < records.size(); i++) {
    JS_SetPropertyUint32(ctx, array, (uint32_t)i, record_to_value(ctx, records[i]));
    record_free(JS_GetRuntime(ctx), records[i]);
  }
  records.clear();
  return array;
}

JSValue mut_take_records(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)argc, (void)argv;
  kx_mut_observer *obs = observer_of(this_val);
  if (!obs) return JS_NewArray(ctx);
  std::vector<kx_mut_record *> taken;
  // Swapping empties the pending list before any script object is built. A drain job already
  // queued then finds nothing to deliver for this observer.
  taken.swap(obs->pending);
  return records_to_array(ctx, taken);
}

const JSCFunctionListEntry k_mut_methods[] = {
    JS_CFUNC_DEF("observe", 2, mut_observe),
    JS_CFUNC_DEF("disconnect", 0, mut_disconnect),
    JS_CFUNC_DEF("takeRecords", 0, mut_take_records),
};

// Creates the object with the prototype of new_target, so that a script subclass gets its own
// prototype, then attaches the native half.
JSValue mut_ctor(JSContext *ctx, JSValueConst new_target, int argc, JSValueConst *argv) {
  kx_js *js = kx_js_from_context(ctx);
  JSValue proto = JS_IsObject(new_target) ? JS_GetPropertyStr(ctx, new_target, "prototype")
                                          : JS_UNDEFINED;
  if (JS_IsException(proto)) return proto;
  JSValue obj = JS_IsObject(proto) ? JS_NewObjectProtoClass(ctx, proto, mut_class_id())
                                   : JS_NewObjectClass(ctx, (int)mut_class_id());
  if (JS_IsException(obj)) {
    JS_FreeValue(ctx, proto);
    return obj;
  }
  if (JS_IsObject(proto)) {
    // The lookup follows the prototype chain, so the methods are installed at the first
    // construction and a subclass that inherits them gets no second set.
    JSValue has = JS_GetPropertyStr(ctx, proto, "observe");
    if (JS_IsUndefined(has))
      JS_SetPropertyFunctionList(ctx, proto, k_mut_methods, 3);
    JS_FreeValue(ctx, has);
  }
  JS_FreeValue(ctx, proto);
  // Gives the object its own copy of each method that the lookup does not find as a function, for
  // instance when new_target supplied no usable prototype.
  for (const JSCFunctionListEntry &entry : k_mut_methods) {
    JSValue have = JS_GetPropertyStr(ctx, obj, entry.name);
    if (!JS_IsFunction(ctx, have))
      JS_SetPropertyStr(ctx, obj, entry.name,
                        JS_NewCFunction(ctx, entry.u.func.cfunc.generic, entry.name,
                                        entry.u.func.length));
    JS_FreeValue(ctx, have);
  }
  kx_mut_observer *obs = new kx_mut_observer();
  obs->js = js;
  // A missing or non-function callback is accepted here. Calling the undefined value at delivery
  // then raises an exception, which mut_drain_job() reports like any other callback error.
  obs->callback = argc >= 1 && JS_IsFunction(ctx, argv[0]) ? JS_DupValue(ctx, argv[0]) : JS_UNDEFINED;
  // Stored without a reference: a counted one would keep each observer alive from birth. observe()
  // adds the count when it is needed.
  obs->object = obj;
  JS_SetOpaque(obj, obs);
  if (js) {
    if (!js->mut_observers) js->mut_observers = g_ptr_array_new();
    g_ptr_array_add(js->mut_observers, obs);
  } else {
    obs->js = NULL;
  }
  return obj;
}

// Delivers the pending records, one callback call per observer. Each object collected is held by a
// reference until its turn is over, so its native half stays valid however many callbacks run
// before it.
JSValue mut_drain_job(JSContext *ctx, int argc, JSValueConst *argv) {
  (void)argc, (void)argv;
  kx_js *js = kx_js_from_context(ctx);
  if (!js) return JS_UNDEFINED;
  // Cleared before any callback runs, so that a change made by a callback can queue the next job.
  // Left set, it would make kx_mut_record_emit() believe that a job was still to come.
  js->mut_drain_scheduled = 0;
  // Observers are collected first: a callback may create or finalize some.
  std::vector<JSValue> objects;
  if (js->mut_observers)
    for (guint i = 0; i < js->mut_observers->len; i++) {
      kx_mut_observer *obs = (kx_mut_observer *)js->mut_observers->pdata[i];
      if (!obs->disconnected && !obs->pending.empty())
        objects.push_back(JS_DupValue(ctx, obs->object));
    }
  for (JSValue object : objects) {
    kx_mut_observer *obs = observer_of(object);
    // Tested again because an earlier callback in this loop may have disconnected this observer,
    // taken its records or led to the halt of the context.
    if (obs && !obs->disconnected && !obs->pending.empty() && !js->halted) {
      std::vector<kx_mut_record *> taken;
      // Records caused by the callback itself collect in the emptied list and wait for the next
      // job instead of growing the array being delivered.
      taken.swap(obs->pending);
      JSValue args[2] = {records_to_array(ctx, taken), JS_DupValue(ctx, object)};
      // A reference for the length of the call, so that the function outlives it even if the
      // observer lets go of its own.
      JSValue callback = JS_DupValue(ctx, obs->callback);
      JSValue result = JS_Call(ctx, callback, object, 2, args);
      JS_FreeValue(ctx, callback);
      // An exception ends with this observer: it is logged and the loop goes on to the next one.
      if (JS_IsException(result)) {
        JSValue error = JS_GetException(ctx);
        const char *text = JS_ToCString(ctx, error);
        // Converting the error to text can itself throw; that second exception is dropped and an
        // empty text logged.
        if (!text) JS_FreeValue(ctx, JS_GetException(ctx));
        if (js->log_cb) {
          char *line = g_strdup_printf("JS error in MutationObserver: %s", text ? text : "");
          js->log_cb(line, js->log_ud);
          g_free(line);
        }
        if (text) JS_FreeCString(ctx, text);
        JS_FreeValue(ctx, error);
      }
      JS_FreeValue(ctx, result);
      JS_FreeValue(ctx, args[0]);
      JS_FreeValue(ctx, args[1]);
    }
    JS_FreeValue(ctx, object);
  }
  return JS_UNDEFINED;
}

// Strict: the walk starts at the parent, so a node is not its own ancestor. registration_matches()
// tests equality separately.
int is_ancestor(const kx_node *ancestor, const kx_node *node) {
  for (const kx_node *p = node ? node->parent : NULL; p; p = p->parent)
    if (p == ancestor) return 1;
  return 0;
}

int registration_matches(kx_js *js, const kx_mut_registration &reg, const char *type,
                         kx_node *target, const char *attr_name) {
  kx_node *node = target_node(js, reg.target);
  if (!node) return 0;
  // A change counts on the node itself or, with subtree, below it. With body registered for
  // subtree and a change on a p inside a div, the walk goes from div to body and matches; without
  // subtree it does not.
  if (node != target && !(reg.subtree && is_ancestor(node, target))) return 0;
  if (strcmp(type, "childList") == 0) return reg.child_list;
  if (strcmp(type, "characterData") == 0) return reg.character_data;
  // What remains is an attribute change. Without a filter each one matches; with a filter the name
  // must equal an entry, ignoring ASCII case.
  if (!reg.attributes) return 0;
  if (!reg.has_filter) return 1;
  if (!attr_name) return 0;
  for (const std::string &name : reg.filter)
    if (g_ascii_strcasecmp(name.c_str(), attr_name) == 0) return 1;
  return 0;
}

// Unlike is_ancestor(), this starts at the node itself, so the document root counts as connected.
int is_connected(kx_js *js, const kx_node *node) {
  for (const kx_node *p = node; p; p = p->parent)
    if (p == js->document_root) return 1;
  return 0;
}

// An added subtree enters the indexes only if it now hangs from the document root; one added to a
// detached parent must stay out. A removed subtree gets no such test, since once unlinked it no
// longer leads to the root.
void index_subtree(kx_js *js, kx_node *added, kx_node *removed) {
  kx_node *doc = js->document_root;
  if (!doc) return;
  if (added && is_connected(js, added)) kx_doc_indexes_subtree_added(doc, added);
  if (removed) kx_doc_indexes_subtree_removed(doc, removed);
}

}  // namespace

void js_mutations_class_define(void) {
  JSClassDef def = {};
  def.finalizer = mut_finalizer;
  kx_js_class_define(KX_JS_CLASS_MUTATION_OBSERVER, &def);
}

void js_install_mutation_observer(JSContext *ctx, JSValueConst global) {
  JS_SetPropertyStr(ctx, global, "MutationObserver",
                    js_win_ctor(ctx, "MutationObserver", (JSCFunction *)mut_ctor, 1));
}

void js_mutations_teardown(kx_js *js) {
  if (!js->mut_observers) return;
  GPtrArray *list = js->mut_observers;
  // Detached first, so that finalizers set off by the frees below cannot reorder or shrink the
  // list while it is being walked.
  js->mut_observers = NULL;
  // The objects outlive this only through references the engine frees
  // next; their finalizers then find no list.
  for (guint i = 0; i < list->len; i++) {
    kx_mut_observer *obs = (kx_mut_observer *)list->pdata[i];
    obs->js = NULL;
    JSValue callback = obs->callback;
    // Cleared before the reference is dropped, so that the finalizer does not free the same
    // callback twice.
    obs->callback = JS_UNDEFINED;
    JS_FreeValueRT(js->runtime, callback);
    // Dropping the pin may finalize the observer: nothing is read after it.
    observer_release(js->runtime, obs);
  }
  g_ptr_array_free(list, TRUE);
}

// Queues a record with each observer that has a matching registration and makes sure a drain job
// is scheduled. Callbacks are not called from here; they run later in mut_drain_job().
void kx_mut_record_emit(kx_js *js, const char *type, kx_node *target, kx_node *added,
                        kx_node *removed, kx_node *prev, kx_node *next, const char *attr_name,
                        const char *old_value) {
  if (!js || !target || !type || !js->mut_observers || !js->context) return;
  int child_list = strcmp(type, "childList") == 0;
  if (child_list && !added && !removed) return;
  JSContext *ctx = js->context;
  // The record keeps the type as a bare pointer and does not free it, so the caller's string is
  // replaced with a literal that lives as long as the program.
  const char *kind = child_list ? "childList"
                     : strcmp(type, "attributes") == 0 ? "attributes"
                                                       : "characterData";
  for (guint i = 0; i < js->mut_observers->len; i++) {
    kx_mut_observer *obs = (kx_mut_observer *)js->mut_observers->pdata[i];
    if (obs->disconnected) continue;
    for (const kx_mut_registration &reg : obs->registrations) {
      if (!registration_matches(js, reg, kind, target, attr_name)) continue;
      kx_mut_record *r = new kx_mut_record();
      r->type = kind;
      r->target = node_value(ctx, target);
      r->added = node_value(ctx, added);
      r->removed = node_value(ctx, removed);
      r->prev = node_value(ctx, prev);
      r->next = node_value(ctx, next);
      r->attr_name = attr_name ? g_strdup(attr_name) : NULL;
      int keep_old = (strcmp(kind, "attributes") == 0 && reg.attribute_old_value) ||
                     (strcmp(kind, "characterData") == 0 && reg.character_data_old_value);
      r->old_value = keep_old && old_value ? g_strdup(old_value) : NULL;
      obs->pending.push_back(r);
      // One record per observer is enough, even if both the target and a subtree ancestor are
      // registered with it.
      break;
    }
  }
  // The flag lets many changes share one job. It is set only when queuing succeeded, so after a
  // failure the next change tries again.
  if (js->mut_observers->len > 0 && !js->mut_drain_scheduled &&
      JS_EnqueueJob(ctx, mut_drain_job, 0, NULL) == 0)
    js->mut_drain_scheduled = 1;
}

// To be called once the tree has changed: index_subtree() judges by the current parent links
// whether the added node is connected.
void kx_js_record_child_change(kx_js *js, kx_node *parent, kx_node *added, kx_node *removed,
                               kx_node *prev, kx_node *next) {
  if (!js || !parent) return;
  js->dom_generation++;
  js->dom_mutated = 1;
  index_subtree(js, added, removed);
  kx_mut_record_emit(js, "childList", parent, added, removed, prev, next, NULL, NULL);
}

// Empties an element front to back. With a script context each child is detached, handed to
// kx_js_detached_add() and recorded; without one, the children are simply freed.
void kx_element_clear_children_recorded(kx_js *js, kx_node *element) {
  if (!element) return;
  kx_js_frame_drop_opaque_content(js, element);
  if (!js) {
    while (element->first_child) kx_node_free(kx_node_remove(element->first_child));
    return;
  }
  // Disconnected callbacks run page code, which may move or even free
  // (through the host paths that delete nodes) the element and its
  // children: while they can run, both are held by their wrappers and
  // checked after each callback.
  int reactions = js->context && js->ce_registry && g_hash_table_size(js->ce_registry) > 0;
  JSValue held = reactions ? kx_js_node_value(js->context, element) : JS_UNDEFINED;
  JSClassID element_class = kx_js_class_id(KX_JS_CLASS_ELEMENT);
  while (kx_node *child = element->first_child) {
    if (reactions) {
      JSValue child_held = kx_js_node_value(js->context, child);
      kx_ce_disconnect_subtree(js, child);
      // Asks the wrapper whether it still names this child and compares pointers without reading
      // the child, which may be gone. Its parent is read only after this has proved true.
      int child_alive = JS_GetOpaque(child_held, element_class) == child;
      JS_FreeValue(js->context, child_held);
      if (JS_GetOpaque(held, element_class) != element) break;  // the element was freed
      if (!child_alive || child->parent != element) continue;   // a callback took it
    }
    // Read before the child is unlinked. As the first child is the one removed each time, the
    // previous sibling is null: for children a, b, c the records name b, c and null as the next
    // sibling.
    kx_node *next = child->next_sibling;
    kx_node_remove(child);
    kx_js_detached_add(js, child);
    js->dom_generation++;
    js->dom_mutated = 1;
    index_subtree(js, NULL, child);
    kx_mut_record_emit(js, "childList", element, NULL, child, NULL, next, NULL, NULL);
  }
  JS_FreeValue(js->context, held);
}

// Expects the attribute to be changed already, because the new value is read back from the
// element. It leaves dom_mutated alone; the set and remove functions below set it before calling.
void kx_js_record_attr_change(kx_js *js, kx_node *element, const char *name,
                              const char *old_value) {
  if (!js || !element || !name) return;
  int is_id = g_ascii_strcasecmp(name, "id") == 0;
  int is_class = g_ascii_strcasecmp(name, "class") == 0;
  // Of the attributes, id and class alone have indexes here and advance the DOM generation.
  if (is_id || is_class) {
    js->dom_generation++;
    kx_node *doc = js->document_root;
    if (doc && is_connected(js, element)) {
      const char *now = kx_element_get_attr(element, name);
      if (is_id) {
        // Moves the element from its old key to the new one: id "a" changed to "b" unregisters "a"
        // and registers "b". After a removal `now` is NULL, so only the first half runs; empty
        // values are not indexed.
        if (old_value && *old_value) kx_doc_id_index_unregister(doc, old_value, element);
        if (now && *now) kx_doc_id_index_register(doc, now, element);
      } else {
        if (old_value && *old_value) kx_doc_class_index_unregister(doc, old_value, element);
        if (now && *now) kx_doc_class_index_register(doc, now, element);
      }
    }
  }
  kx_mut_record_emit(js, "attributes", element, NULL, NULL, NULL, NULL, name, old_value);
  js_window_handler_attr_changed(js, element, name);
}

void kx_js_set_attr_recorded(kx_js *js, kx_node *element, const char *name, const char *value) {
  if (!element || !name) return;
  const char *old_ref = kx_element_get_attr(element, name);
  // Copied before the write, since the returned pointer refers to the element's own value. NULL
  // records that the attribute was absent, as distinct from empty.
  char *old_value = old_ref ? g_strdup(old_ref) : NULL;
  kx_element_set_attr(element, name, value ? value : "");
  if (js) {
    js->dom_mutated = 1;
    // Indexes and records are brought up to date before the custom element reaction. Setting an
    // equal value goes through the same steps, as old and new are not compared.
    kx_js_record_attr_change(js, element, name, old_value);
    kx_ce_attr_changed(js, element, name, old_value, value ? value : "");
  }
  g_free(old_value);
}

void kx_js_remove_attr_recorded(kx_js *js, kx_node *element, const char *name) {
  if (!element || !name) return;
  const char *old_ref = kx_element_get_attr(element, name);
  // Removing an absent attribute is no change: it sets no flag and makes no record.
  if (!old_ref) return;
  char *old_value = g_strdup(old_ref);
  kx_element_remove_attr(element, name);
  if (js) {
    js->dom_mutated = 1;
    kx_js_record_attr_change(js, element, name, old_value);
    // The NULL new value marks a removal; kx_js_set_attr_recorded() passes an empty string when it
    // is given no value.
    kx_ce_attr_changed(js, element, name, old_value, NULL);
  }
  g_free(old_value);
}

// Text affects neither the id nor the class index, so the DOM generation stays as it is. The
// caller supplies the earlier text, which is copied only for observers that asked for it.
void kx_js_record_text_change(kx_js *js, kx_node *node, const char *old_value) {
  if (!js || !node) return;
  js->dom_mutated = 1;
  kx_mut_record_emit(js, "characterData", node, NULL, NULL, NULL, NULL, NULL, old_value);
}
