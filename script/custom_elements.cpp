// Custom elements: the per-context registry behind `customElements`, the
// upgrade of matching elements (the wrapper takes the class's prototype and
// the class constructor runs with the wrapper as its object) and the
// lifecycle callbacks, all run synchronously inside the operation that
// causes them. Upgrades wait while the hold-back counter
// (upgrade_defer_depth) is above 0: while a batch of page scripts or a
// custom-element constructor runs.
#include <string.h>

#include "script/script_internal.h"
#include "style/kx_style.h"

namespace {

// Subtree walks stop this many levels down.
const int k_max_depth = KX_TREE_MAX_DEPTH;

// One registry entry, stored in `ce_registry` under the lower-case name. It carries the runtime
// because the table's free function receives nothing but the record, and the class reference can
// only be dropped through a runtime.
struct ce_definition {
  JSRuntime *rt;
  JSValue cls;  // owned
};

// Value destructor of `ce_registry`: it runs when the table is destroyed and also when a second
// definition of the same name replaces the first. Code that calls into script while using a
// definition therefore takes its own reference to the class first.
void definition_free(gpointer data) {
  ce_definition *def = (ce_definition *)data;
  JS_FreeValueRT(def->rt, def->cls);
  g_free(def);
}

// One promise from `whenDefined` that is still open, reduced to its resolve function. Waiters of
// one name share an array in `ce_pending`, in the order they asked.
struct ce_waiter {
  JSRuntime *rt;
  JSValue resolve;  // owned
};

void waiter_free(gpointer data) {
  ce_waiter *w = (ce_waiter *)data;
  JS_FreeValueRT(w->rt, w->resolve);
  g_free(w);
}

// Value destructor of `ce_pending`. The array was made with waiter_free as its element destructor,
// so freeing the array also drops every resolve function in it.
void waiters_free(gpointer data) {
  g_ptr_array_free((GPtrArray *)data, TRUE);
}

// Returns 1 for an ASCII name that starts with a lower-case letter, has at least one hyphen and
// otherwise holds only lower-case letters, digits, '.' and '_'. "my-card" passes; "card" fails for
// want of a hyphen, "My-card" fails on its first letter, and NULL or "" fails at once.
int valid_name(const char *name) {
  if (!name || !(name[0] >= 'a' && name[0] <= 'z')) return 0;
  int hyphen = 0;
  for (const char *p = name; *p; p++) {
    char c = *p;
    if (c == '-') hyphen = 1;
    else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_'))
      return 0;
  }
  return hyphen;
}

// Finds a definition regardless of the case of `name`: registry keys are lower-case because
// valid_name admits no capitals, so folding the question is enough. Names without a hyphen can't
// be keys, and leaving early spares ordinary elements the string copy and the hash lookup. The
// result is borrowed from the table.
ce_definition *lookup(kx_js *js, const char *name) {
  if (!js->ce_registry || !name || !strchr(name, '-')) return NULL;
  char *lower = g_ascii_strdown(name, -1);
  ce_definition *def = (ce_definition *)g_hash_table_lookup(js->ce_registry, lower);
  g_free(lower);
  return def;
}

// Walks up the parent chain, starting with the node itself, so the document root counts as
// connected. Without an installed document nothing is connected.
int is_connected(kx_js *js, const kx_node *node) {
  if (!js->document_root) return 0;
  for (const kx_node *p = node; p; p = p->parent)
    if (p == js->document_root) return 1;
  return 0;
}

// Looks upwards, while upgrade_subtree checks only the nodes it reaches going down. A walk that
// starts below a template would otherwise miss it. The node itself counts, so a template element
// is inside a template here.
int in_template(const kx_node *node) {
  for (const kx_node *p = node; p; p = p->parent)
    if ((p->flags & KX_NODE_TEMPLATE_CONTENT) || kx_node_is_element_named(p, "template")) return 1;
  return 0;
}

// Takes the pending exception off the context, reports it and frees it, so one failing callback
// does not disturb the engine calls that follow. The exception is consumed even when there is no
// log callback.
void log_error(kx_js *js, JSContext *ctx, const char *what) {
  JSValue error = JS_GetException(ctx);
  if (!JS_IsNull(error) && !JS_IsUndefined(error) && js->log_cb) {
    const char *text = JS_ToCString(ctx, error);
    // Turning the error into text can run script and throw in its turn; that second exception is
    // dropped as well, and the message is then logged with an empty text. The `stack` read below
    // is handled the same way.
    if (!text) JS_FreeValue(ctx, JS_GetException(ctx));
    JSValue stack = JS_IsObject(error) ? JS_GetPropertyStr(ctx, error, "stack") : JS_UNDEFINED;
    const char *stack_text = NULL;
    if (JS_IsException(stack)) {
      JS_FreeValue(ctx, JS_GetException(ctx));
    } else if (!JS_IsNull(stack) && !JS_IsUndefined(stack)) {
      stack_text = JS_ToCString(ctx, stack);
      if (!stack_text) JS_FreeValue(ctx, JS_GetException(ctx));
    }
    char *line = g_strdup_printf("custom element %s threw: %s%s%s", what, text ? text : "",
                                 stack_text ? "\n" : "", stack_text ? stack_text : "");
    js->log_cb(line, js->log_ud);
    g_free(line);
    if (stack_text) JS_FreeCString(ctx, stack_text);
    if (text) JS_FreeCString(ctx, text);
    JS_FreeValue(ctx, stack);
  }
  JS_FreeValue(ctx, error);
}

// Calls the class prototype's `name` with the wrapper as `this`.
void call_callback(kx_js *js, JSContext *ctx, JSValueConst wrapper, JSValueConst cls,
                   const char *name, int argc, JSValueConst *argv) {
  JSValue proto = JS_GetPropertyStr(ctx, cls, "prototype");
  JSValue fn = JS_IsObject(proto) ? JS_GetPropertyStr(ctx, proto, name) : JS_UNDEFINED;
  JS_FreeValue(ctx, proto);
  if (JS_IsException(fn)) {
    log_error(js, ctx, name);
    return;
  }
  // A class need not define every callback; a missing or non-function member is passed over
  // silently.
  if (JS_IsFunction(ctx, fn)) {
    JSValue result = JS_Call(ctx, fn, wrapper, argc, argv);
    if (JS_IsException(result)) log_error(js, ctx, name);
    JS_FreeValue(ctx, result);
  }
  JS_FreeValue(ctx, fn);
}

void upgrade_subtree(kx_js *js, kx_node *node, const char *only, int depth);

// Makes one element an instance of `cls` and then reports its connection. The class key on the
// wrapper tells whether the first part is already done: on a first visit the prototype,
// constructor, attribute and child steps all run, while on a later visit with the same class only
// the connection check remains. The caller must hold a reference to `cls`, since script run here
// can replace the registry entry.
void upgrade_element_with(kx_js *js, kx_node *el, JSValueConst cls) {
  JSContext *ctx = js->context;
  JSValue wrapper = kx_js_node_value(ctx, el);
  if (!JS_IsObject(wrapper)) {
    JS_FreeValue(ctx, wrapper);
    return;
  }
  JSValue current = kx_js_key_get(ctx, wrapper, KX_JS_KEY_CE_CLASS);
  int fresh = !JS_IsStrictEqual(ctx, current, cls);
  JS_FreeValue(ctx, current);
  if (fresh) {
    JSValue proto = JS_GetPropertyStr(ctx, cls, "prototype");
    if (JS_IsObject(proto)) JS_SetPrototype(ctx, wrapper, proto);
    JS_FreeValue(ctx, proto);
    // The key is set before the constructor runs, so any visit to this element from inside the
    // constructor finds the class in place and does not construct it again.
    kx_js_key_set(ctx, wrapper, KX_JS_KEY_CE_CLASS, JS_DupValue(ctx, cls));
    // js_ce_construct reads `ce_constructing` when the class calls super(). The earlier value is
    // kept on the stack and put back afterwards, because upgrades can nest.
    JSValue previous = js->ce_constructing;
    js->ce_constructing = wrapper;
    // While the constructor runs, upgrade_subtree returns at once, so elements the constructor
    // inserts are not upgraded in the middle of it.
    js->upgrade_defer_depth++;
    JSValue made = JS_CallConstructor(ctx, cls, 0, NULL);
    if (JS_IsException(made)) log_error(js, ctx, "constructor");
    JS_FreeValue(ctx, made);
    js->upgrade_defer_depth--;
    js->ce_constructing = previous;

    // Attributes present before the upgrade are reported now, as changes from null. With
    // observedAttributes ["open", "size"] and an element that has only size="3", there is one
    // call, with ("size", null, "3").
    JSValue observed = JS_GetPropertyStr(ctx, cls, "observedAttributes");
    if (JS_IsArray(observed) > 0) {
      // Holds for the whole loop: attributes that a callback sets on any element reach
      // kx_ce_attr_changed with the counter above 0 and cause no further callback.
      js->ce_attr_depth++;
      JSValue len_value = JS_GetPropertyStr(ctx, observed, "length");
      int32_t len = 0;
      if (JS_ToInt32(ctx, &len, len_value) < 0) JS_FreeValue(ctx, JS_GetException(ctx));
      JS_FreeValue(ctx, len_value);
      for (int32_t i = 0; i < len && !js->halted; i++) {
        JSValue item = JS_GetPropertyUint32(ctx, observed, (uint32_t)i);
        const char *name = JS_ToCString(ctx, item);
        if (!name) JS_FreeValue(ctx, JS_GetException(ctx));
        const char *value = name ? kx_element_get_attr(el, name) : NULL;
        if (value) {
          // The value is copied into a script string before the callback runs, as the callback may
          // change or remove that attribute. The call only borrows its arguments, so they are
          // released afterwards.
          JSValue args[3] = {JS_DupValue(ctx, item), JS_NULL, JS_NewString(ctx, value)};
          call_callback(js, ctx, wrapper, cls, "attributeChangedCallback", 3, args);
          for (JSValue &a : args) JS_FreeValue(ctx, a);
        }
        if (name) JS_FreeCString(ctx, name);
        JS_FreeValue(ctx, item);
      }
      js->ce_attr_depth--;
    } else if (JS_IsException(observed)) {
      JS_FreeValue(ctx, JS_GetException(ctx));
    }
    JS_FreeValue(ctx, observed);
    // Descendants are upgraded here, ahead of this element's own connectedCallback. When
    // upgrade_subtree is the caller, it visits the same children again afterwards, but the class
    // and connected keys keep their callbacks from running twice. Inside an outer hold-back the
    // counter is still above 0 and this step is skipped.
    if (js->upgrade_defer_depth == 0)
      for (kx_node *c = el->first_child; c; c = c->next_sibling) upgrade_subtree(js, c, NULL, 1);
  }
  // The connected key makes connectedCallback run once per insertion; disconnect_subtree clears it
  // again. It is set before the call so that a nested visit, for instance when the callback moves
  // nodes about, does not repeat the callback.
  if (is_connected(js, el) && !kx_js_key_truthy(ctx, wrapper, KX_JS_KEY_CE_CONNECTED)) {
    kx_js_key_set(ctx, wrapper, KX_JS_KEY_CE_CONNECTED, JS_TRUE);
    call_callback(js, ctx, wrapper, cls, "connectedCallback", 0, NULL);
  }
  JS_FreeValue(ctx, wrapper);
}

// Upgrades `node` and its subtree in document order; `only` limits the
// walk to elements of one name.
void upgrade_subtree(kx_js *js, kx_node *node, const char *only, int depth) {
  // These conditions are tested at every node and not just at the start, because a callback run
  // for an earlier node can change them. The root of a walk is depth 0, and nodes at depth
  // k_max_depth are still handled.
  if (!node || depth > k_max_depth || js->upgrade_defer_depth > 0 || js->halted) return;
  if ((node->flags & KX_NODE_TEMPLATE_CONTENT) || kx_node_is_element_named(node, "template")) return;
  if (node->kind == KX_NODE_ELEMENT && node->name && strchr(node->name, '-') &&
      (!only || g_ascii_strcasecmp(node->name, only) == 0)) {
    ce_definition *def = lookup(js, node->name);
    if (def) {
      JSValue cls = JS_DupValue(js->context, def->cls);  // a redefinition may drop the record
      upgrade_element_with(js, node, cls);
      JS_FreeValue(js->context, cls);
    }
  }
  // NOTE: callbacks may move or remove children; the walk reads the next
  // sibling after each child and stops when a child has left this parent.
  for (kx_node *c = node->first_child; c;) {
    upgrade_subtree(js, c, only, depth + 1);
    if (c->parent != node) break;
    c = c->next_sibling;
  }
}

// Runs disconnectedCallback, parents before children, for elements whose connected key is set. It
// relies on that key and not on the node's present position in the tree, and clearing it lets a
// later insertion report the connection again.
void disconnect_subtree(kx_js *js, kx_node *node, int depth) {
  if (!node || depth > k_max_depth) return;
  // An element without a wrapper was never upgraded, so it is skipped before kx_js_node_value is
  // asked for one.
  if (node->kind == KX_NODE_ELEMENT && node->wrapper) {
    JSContext *ctx = js->context;
    JSValue wrapper = kx_js_node_value(ctx, node);
    if (JS_IsObject(wrapper) && kx_js_key_truthy(ctx, wrapper, KX_JS_KEY_CE_CONNECTED)) {
      kx_js_key_set(ctx, wrapper, KX_JS_KEY_CE_CONNECTED, JS_FALSE);
      // The class comes from the wrapper and not from the registry, so an element keeps the
      // callbacks of the class it was upgraded with even after its name has been redefined.
      JSValue cls = kx_js_key_get(ctx, wrapper, KX_JS_KEY_CE_CLASS);
      if (JS_IsObject(cls)) call_callback(js, ctx, wrapper, cls, "disconnectedCallback", 0, NULL);
      JS_FreeValue(ctx, cls);
    }
    JS_FreeValue(ctx, wrapper);
  }
  for (kx_node *c = node->first_child; c;) {
    disconnect_subtree(js, c, depth + 1);
    if (c->parent != node) break;
    c = c->next_sibling;
  }
}

// Returns the record only when `ctx` is the record's own context; for another context the
// functions below behave as if there were no registry.
kx_js *usable(JSContext *ctx) {
  kx_js *js = kx_js_from_context(ctx);
  return js && js->context == ctx ? js : NULL;
}

// Order matters here: the definition is stored first, so that the upgrade walk can find it, then
// matching elements of the document are upgraded, and last the `whenDefined` promises are
// resolved. By the time their handlers run, the walk has already finished.
JSValue ce_define(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  kx_js *js = usable(ctx);
  if (argc < 2) return JS_ThrowTypeError(ctx, "customElements.define: name and class required");
  if (!JS_IsFunction(ctx, argv[1]) && !JS_IsConstructor(ctx, argv[1]))
    return JS_ThrowTypeError(ctx, "customElements.define: class must be a constructor");
  const char *name = JS_ToCString(ctx, argv[0]);
  if (!name) return JS_EXCEPTION;
  if (!valid_name(name)) {
    JSValue err = JS_ThrowTypeError(ctx, "customElements.define: invalid name '%s'", name);
    JS_FreeCString(ctx, name);
    return err;
  }
  if (!js) {
    JS_FreeCString(ctx, name);
    return JS_UNDEFINED;
  }
  if (!js->ce_registry)
    js->ce_registry = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, definition_free);
  ce_definition *def = g_new0(ce_definition, 1);
  def->rt = js->runtime;
  def->cls = JS_DupValue(ctx, argv[1]);
  g_hash_table_replace(js->ce_registry, g_strdup(name), def);
  kx_style_env_define_element(kx_js_style_env(js), name);
  js->dom_mutated = 1;  // :defined now matches the name's elements
  // Only elements of this name are touched. While upgrades are held back the definition is merely
  // stored, and the existing elements are left to a later walk.
  if (js->document_root && js->upgrade_defer_depth == 0)
    upgrade_subtree(js, js->document_root, name, 0);
  gpointer waiting_key = NULL, waiting_value = NULL;
  if (js->ce_pending &&
      g_hash_table_steal_extended(js->ce_pending, name, &waiting_key, &waiting_value)) {
    GPtrArray *waiting = (GPtrArray *)waiting_value;
    g_free(waiting_key);
    for (guint i = 0; i < waiting->len; i++) {
      ce_waiter *w = (ce_waiter *)waiting->pdata[i];
      JSValue result = JS_Call(ctx, w->resolve, JS_UNDEFINED, 1, &argv[1]);
      if (JS_IsException(result)) JS_FreeValue(ctx, JS_GetException(ctx));
      JS_FreeValue(ctx, result);
    }
    g_ptr_array_free(waiting, TRUE);
  }
  JS_FreeCString(ctx, name);
  return JS_UNDEFINED;
}

// Folds the name to lower case like lookup does, but returns undefined for an unknown or malformed
// name and throws only when the argument can't be turned into a string.
JSValue ce_get(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  kx_js *js = usable(ctx);
  if (argc < 1) return JS_UNDEFINED;
  const char *name = JS_ToCString(ctx, argv[0]);
  if (!name) return JS_EXCEPTION;
  char *lower = g_ascii_strdown(name, -1);
  JS_FreeCString(ctx, name);
  ce_definition *def = js && js->ce_registry
                           ? (ce_definition *)g_hash_table_lookup(js->ce_registry, lower)
                           : NULL;
  g_free(lower);
  return def ? JS_DupValue(ctx, def->cls) : JS_UNDEFINED;
}

JSValue ce_upgrade(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  kx_js *js = usable(ctx);
  if (!js || argc < 1 || !JS_IsObject(argv[0])) return JS_UNDEFINED;
  // Any object that is not an element wrapper gives NULL here, and kx_ce_upgrade_subtree_all
  // ignores NULL, so such arguments have no effect.
  kx_node *node = (kx_node *)JS_GetOpaque(argv[0], kx_js_class_id(KX_JS_CLASS_ELEMENT));
  kx_ce_upgrade_subtree_all(js, node);
  return JS_UNDEFINED;
}

// Ends in one of three ways: the promise is settled at once when the name is already defined or is
// invalid, it waits in `ce_pending` for ce_define, or the function throws because the argument has
// no string form. `settle` stays undefined in the waiting case.
JSValue ce_when_defined(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  kx_js *js = usable(ctx);
  JSValue funcs[2];
  // funcs[0] resolves the promise and funcs[1] rejects it. Both are owned here and freed on every
  // path, so a waiter needs its own reference to the resolve function.
  JSValue promise = JS_NewPromiseCapability(ctx, funcs);
  if (JS_IsException(promise)) return promise;
  JSValue settle = JS_UNDEFINED, arg = JS_UNDEFINED;
  const char *name = NULL;
  if (argc < 1) {
    settle = funcs[1];
  } else if (!(name = JS_ToCString(ctx, argv[0]))) {
    JS_FreeValue(ctx, promise);
    JS_FreeValue(ctx, funcs[0]);
    JS_FreeValue(ctx, funcs[1]);
    return JS_EXCEPTION;
  } else if (!valid_name(name)) {
    settle = funcs[1];
    arg = JS_NewError(ctx);
    JS_SetPropertyStr(ctx, arg, "message", JS_NewString(ctx, "Invalid custom element name"));
  } else {
    ce_definition *def = js ? lookup(js, name) : NULL;
    if (def) {
      settle = funcs[0];
      arg = JS_DupValue(ctx, def->cls);
    } else if (js) {
      if (!js->ce_pending)
        js->ce_pending = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, waiters_free);
      GPtrArray *waiting = (GPtrArray *)g_hash_table_lookup(js->ce_pending, name);
      if (!waiting) {
        waiting = g_ptr_array_new_with_free_func(waiter_free);
        g_hash_table_insert(js->ce_pending, g_strdup(name), waiting);
      }
      ce_waiter *w = g_new0(ce_waiter, 1);
      w->rt = js->runtime;
      w->resolve = JS_DupValue(ctx, funcs[0]);
      g_ptr_array_add(waiting, w);
    }
  }
  if (name) JS_FreeCString(ctx, name);
  if (!JS_IsUndefined(settle) || argc < 1) {
    JSValue result = JS_Call(ctx, settle, JS_UNDEFINED, JS_IsUndefined(arg) ? 0 : 1, &arg);
    if (JS_IsException(result)) JS_FreeValue(ctx, JS_GetException(ctx));
    JS_FreeValue(ctx, result);
  }
  JS_FreeValue(ctx, arg);
  JS_FreeValue(ctx, funcs[0]);
  JS_FreeValue(ctx, funcs[1]);
  return promise;
}

// Searches by object identity, since the table is keyed by name and has no index by class. A value
// that was never registered gives null.
JSValue ce_get_name(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  kx_js *js = usable(ctx);
  if (!js || argc < 1 || !JS_IsObject(argv[0]) || !js->ce_registry) return JS_NULL;
  GHashTableIter it;
  gpointer key, value;
  g_hash_table_iter_init(&it, js->ce_registry);
  while (g_hash_table_iter_next(&it, &key, &value))
    if (JS_VALUE_GET_PTR(((ce_definition *)value)->cls) == JS_VALUE_GET_PTR(argv[0]))
      return JS_NewString(ctx, (const char *)key);
  return JS_NULL;
}

}  // namespace

// The members of `customElements`: ordinary properties of a new object.
static const JSCFunctionListEntry k_registry_members[] = {
    JS_CFUNC_DEF2("define", 3, ce_define, JS_PROP_C_W_E),
    JS_CFUNC_DEF2("get", 1, ce_get, JS_PROP_C_W_E),
    JS_CFUNC_DEF2("upgrade", 1, ce_upgrade, JS_PROP_C_W_E),
    JS_CFUNC_DEF2("whenDefined", 1, ce_when_defined, JS_PROP_C_W_E),
    JS_CFUNC_DEF2("getName", 1, ce_get_name, JS_PROP_C_W_E),
};

void js_install_custom_elements(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  JSValue registry = JS_NewObject(ctx);
  JS_SetPropertyFunctionList(ctx, registry, k_registry_members,
                             (int)G_N_ELEMENTS(k_registry_members));
  // Setting the property takes over the reference to `registry`, so it is not freed here.
  JS_SetPropertyStr(ctx, global, "customElements", registry);
}

// Destroying the tables releases the class and resolve references through the runtime, so this
// must run while the runtime still exists. The pointers are cleared because the other functions
// take NULL to mean that nothing is defined.
void js_custom_elements_teardown(kx_js *js) {
  if (js->ce_registry) g_hash_table_destroy(js->ce_registry);
  if (js->ce_pending) g_hash_table_destroy(js->ce_pending);
  js->ce_registry = NULL;
  js->ce_pending = NULL;
}

// Supplies the object for a registered class's constructor, matching `new_target` by identity
// against the registry. Undefined means that no object was supplied: the class is not registered,
// this context has no registry, or no node could be made.
JSValue js_ce_construct(JSContext *ctx, JSValueConst new_target) {
  kx_js *js = usable(ctx);
  if (!js || !js->ce_registry || !JS_IsObject(new_target)) return JS_UNDEFINED;
  GHashTableIter it;
  gpointer key, value;
  g_hash_table_iter_init(&it, js->ce_registry);
  while (g_hash_table_iter_next(&it, &key, &value)) {
    ce_definition *def = (ce_definition *)value;
    if (JS_VALUE_GET_PTR(def->cls) != JS_VALUE_GET_PTR(new_target)) continue;
    // The super() call of an upgrade answers the element being upgraded.
    if (JS_IsObject(js->ce_constructing)) return JS_DupValue(ctx, js->ce_constructing);
    // `new Class()`: a new element of the defined name.
    kx_node *el = kx_node_new_element(g_strdup((const char *)key));
    if (!el) return JS_UNDEFINED;
    // The new element has no parent yet; the `detached` table owns such subtrees, so it is added
    // before anything else can fail.
    kx_js_detached_add(js, el);
    JSValue wrapper = kx_js_node_value(ctx, el);
    if (!JS_IsObject(wrapper)) return wrapper;
    JSValue proto = JS_GetPropertyStr(ctx, new_target, "prototype");
    if (JS_IsObject(proto)) JS_SetPrototype(ctx, wrapper, proto);
    JS_FreeValue(ctx, proto);
    // Marks the element as already constructed. When it is inserted later, upgrade_element_with
    // finds the same class and goes straight to the connection check, without running the
    // constructor a second time.
    kx_js_key_set(ctx, wrapper, KX_JS_KEY_CE_CLASS, JS_DupValue(ctx, new_target));
    return wrapper;
  }
  return JS_UNDEFINED;
}

// Entry point for a whole subtree. Beyond the empty-registry shortcut, it adds the upward template
// check, which the recursive walk can't make for its starting node.
void kx_ce_upgrade_subtree_all(kx_js *js, kx_node *node) {
  if (!js || !node || !js->context || !js->ce_registry ||
      g_hash_table_size(js->ce_registry) == 0 || in_template(node))
    return;
  upgrade_subtree(js, node, NULL, 0);
}

// Goes directly to upgrade_element_with for one element, without the template check. An element
// whose name has no definition is left as it is.
void kx_ce_upgrade_new_element(kx_js *js, kx_node *element) {
  if (!js || !element || !js->context || element->kind != KX_NODE_ELEMENT) return;
  ce_definition *def = lookup(js, element->name);
  if (!def) return;
  JSValue cls = JS_DupValue(js->context, def->cls);
  upgrade_element_with(js, element, cls);
  JS_FreeValue(js->context, cls);
}

void kx_ce_disconnect_subtree(kx_js *js, kx_node *node) {
  if (!js || !node || !js->context || !js->ce_registry) return;
  disconnect_subtree(js, node, 0);
}

// Calls attributeChangedCallback if the element's class observes `name`. Elements without a pinned
// wrapper are ignored, and so are changes made while another attribute callback runs, which keeps
// a callback that sets its own attribute from recursing. A NULL old or new value reaches script as
// null, standing for an absent attribute.
void kx_ce_attr_changed(kx_js *js, kx_node *element, const char *name, const char *old_value,
                        const char *new_value) {
  if (!js || !element || !name || !element->wrapper || js->ce_attr_depth > 0 || !js->context ||
      js->halted || !js->wrapper_pins || !g_hash_table_contains(js->wrapper_pins, element))
    return;
  JSContext *ctx = js->context;
  JSValue wrapper = kx_js_node_value(ctx, element);
  JSValue cls = JS_IsObject(wrapper) ? kx_js_key_get(ctx, wrapper, KX_JS_KEY_CE_CLASS) : JS_UNDEFINED;
  JSValue observed = JS_IsObject(cls) ? JS_GetPropertyStr(ctx, cls, "observedAttributes") : JS_UNDEFINED;
  if (JS_IsException(cls) || JS_IsException(observed)) JS_FreeValue(ctx, JS_GetException(ctx));
  if (JS_IsArray(observed) > 0) {
    JSValue len_value = JS_GetPropertyStr(ctx, observed, "length");
    int32_t len = 0;
    if (JS_ToInt32(ctx, &len, len_value) < 0) JS_FreeValue(ctx, JS_GetException(ctx));
    JS_FreeValue(ctx, len_value);
    // The list is read from the class anew at each change. An entry that can't be turned into a
    // string is skipped, and its exception is dropped.
    for (int32_t i = 0; i < len; i++) {
      JSValue item = JS_GetPropertyUint32(ctx, observed, (uint32_t)i);
      const char *text = JS_ToCString(ctx, item);
      JS_FreeValue(ctx, item);
      if (!text) {
        JS_FreeValue(ctx, JS_GetException(ctx));
        continue;
      }
      // The comparison ignores ASCII case, and the callback receives the spelling in `name`, not
      // the one in the list: with "Size" listed, a change to "size" reports "size". The loop ends
      // at the first match, so a name listed twice still gives one call.
      int same = g_ascii_strcasecmp(text, name) == 0;
      JS_FreeCString(ctx, text);
      if (!same) continue;
      JSValue args[3] = {JS_NewString(ctx, name),
                         old_value ? JS_NewString(ctx, old_value) : JS_NULL,
                         new_value ? JS_NewString(ctx, new_value) : JS_NULL};
      js->ce_attr_depth++;
      call_callback(js, ctx, wrapper, cls, "attributeChangedCallback", 3, args);
      js->ce_attr_depth--;
      for (JSValue &a : args) JS_FreeValue(ctx, a);
      break;
    }
  }
  JS_FreeValue(ctx, observed);
  JS_FreeValue(ctx, cls);
  JS_FreeValue(ctx, wrapper);
}
