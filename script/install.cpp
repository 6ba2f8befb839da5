// Document install and script execution: binding a parsed document to the
// page's script context, the storage partition and cookie text, the
// `document` and `location` objects (made by the DOM bindings), the
// parallel prefetch of external scripts, the three script phases with the
// document's ready-state events, one script element's run with its checks,
// classic and module evaluation, the module loader, and scripts that DOM
// methods insert later.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "net/kx_net.h"
#include "url/kx_url.h"
#include "script/script_internal.h"
#include "style/kx_style.h"

namespace {

const size_t k_script_cap = 16u * 1024u * 1024u;
const int k_deferred_subtrees_max = 100000;
#define K_SCRIPT_ACCEPT                                                       \
  "Accept: text/javascript, application/javascript, application/ecmascript, " \
  "application/x-javascript, */*;q=0.8"
const char *const k_script_headers[] = {K_SCRIPT_ACCEPT, NULL};

int64_t now_us(void) {
  return g_get_monotonic_time();
}

// The evaluation budget: the configured value, 5000 ms when below 1, at
// most 60000 ms (the same rule as every other entry of the context).
int64_t eval_budget_us(void) {
  int32_t ms = kx_config_get()->js_eval_budget_ms;
  uint32_t budget = ms < 1 ? 5000u : (uint32_t)ms;
  if (budget > 60000u) budget = 60000u;
  return (int64_t)budget * 1000;
}

int profiling(void) {
  static int on = -1;
  if (on < 0) on = getenv("KX_PROFILE") ? 1 : 0;
  return on;
}

double ms_since(int64_t start) {
  return (double)(now_us() - start) / 1000.0;
}



int refused(kx_js *js) {
  return !js || !js->context || js->halted || js->in_pump || js->closing;
}

int is_script(const kx_node *node) {
  return node && node->kind == KX_NODE_ELEMENT && node->name && strcmp(node->name, "script") == 0;
}

int is_template(const kx_node *node) {
  return node && node->kind == KX_NODE_ELEMENT && node->name &&
         strcmp(node->name, "template") == 0;
}

int started(const kx_node *script) {
  return script && (script->marks & KX_NODE_MARK_SCRIPT_STARTED) ? 1 : 0;
}

void mark_started(kx_node *script) {
  if (script) script->marks |= KX_NODE_MARK_SCRIPT_STARTED;
}

int attr_nonempty(const kx_node *el, const char *name) {
  const char *v = kx_element_get_attr(el, name);
  return v && *v;
}

// The MIME types under which a script element's text runs as a classic
// script, compared ignoring ASCII case.
const char *const k_javascript_types[] = {
    "application/ecmascript", "application/javascript", "application/x-ecmascript",
    "application/x-javascript", "text/ecmascript", "text/javascript",
    "text/javascript1.0", "text/javascript1.1", "text/javascript1.2",
    "text/javascript1.3", "text/javascript1.4", "text/javascript1.5",
    "text/jscript", "text/livescript", "text/x-ecmascript",
    "text/x-javascript",
};

int is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// 1 when the `length` bytes at `type` name one of the types above.
int javascript_type(const char *type, size_t length) {
  for (const char *known : k_javascript_types)
    if (strlen(known) == length && g_ascii_strncasecmp(known, type, length) == 0) return 1;
  return 0;
}

// 0: never runs; 1: classic; 2: module. The type attribute is read with
// the spaces around it trimmed; without one, a non-empty language
// attribute names the type "text/" + language as written; an empty type,
// or neither attribute, means classic.
int script_type(const kx_node *script) {
  const char *type = kx_element_get_attr(script, "type");
  const char *language = kx_element_get_attr(script, "language");
  int kind = 1;
  if (type && *type) {
    const char *start = type;
    const char *end = type + strlen(type);
    while (start < end && is_ascii_space(*start)) start++;
    while (end > start && is_ascii_space(end[-1])) end--;
    size_t length = (size_t)(end - start);
    if (length == 6 && g_ascii_strncasecmp(start, "module", 6) == 0)
      kind = 2;
    else if (!javascript_type(start, length))
      return 0;
  } else if (!type && language && *language) {
    char *named = g_strconcat("text/", language, NULL);
    int known = javascript_type(named, strlen(named));
    g_free(named);
    if (!known) return 0;
  }
  if (kind == 1 && kx_element_get_attr(script, "nomodule")) return 0;
  return kind;
}

// Pre-order walk of a subtree without recursion; `visit` answers 1 to
// descend into the node's children.
template <typename F>
void walk(kx_node *root, F visit) {
  kx_node *node = root;
  while (node) {
    if (visit(node) && node->first_child) {
      node = node->first_child;
      continue;
    }
    while (node && node != root && !node->next_sibling) node = node->parent;
    if (!node || node == root) break;
    node = node->next_sibling;
  }
}

// ---------------------------------------------------------------------------
// Storage and iframe steps
// ---------------------------------------------------------------------------

// Local storage of the document's origin: the storage code loads the
// origin's items when the origin changed (writing the old ones first).
void local_storage_switch_origin(kx_js *js, const char *url) { kx_storage_load_for_url(js, url); }

// Session storage of a partition: the current items are stashed under the
// old key, and the area is refilled from the new key's stash (or emptied).
void session_storage_switch_partition(kx_js *js, const char *old_key, const char *new_key) {
  if (!js->session_storage) js->session_storage = kx_storage_area_new();
  if (!js->session_stash)
    js->session_stash = g_hash_table_new_full(g_str_hash, g_str_equal, g_free,
                                              (GDestroyNotify)kx_storage_area_free);
  if (old_key)
    g_hash_table_replace(js->session_stash, g_strdup(old_key),
                         kx_storage_area_copy(js->session_storage));
  const kx_storage_area *stashed =
      new_key ? (const kx_storage_area *)g_hash_table_lookup(js->session_stash, new_key) : NULL;
  kx_storage_area_assign(js->session_storage, stashed);
}

// Custom elements are upgraded over the document after each phase.
void upgrade_custom_elements(kx_js *js) {
  kx_ce_upgrade_subtree_all(js, js->document_root);
}

// ---------------------------------------------------------------------------
// Install steps
// ---------------------------------------------------------------------------

void reset_for_install(kx_js *js) {
  js->ready_state = 0;
  js->ce_attr_depth = 0;
  kx_style_env_clear_defined_elements(kx_js_style_env(js));
  js->current_script = NULL;
  js_focus_reset(js);
  if (js->listener_depth == 0) js_listeners_teardown(js);
  js_wrappers_teardown(js);
  js->wrapper_pins = g_hash_table_new(g_direct_hash, g_direct_equal);
  js->detached = g_hash_table_new(g_direct_hash, g_direct_equal);
  if (js->deferred_subtrees) g_ptr_array_set_size(js->deferred_subtrees, 0);
  js_inserted_teardown(js);
  kx_drain_microtasks(js);
  JS_RunGC(js->runtime);
}

void switch_partition(kx_js *js, const char *url) {
  char *key = kx_url_origin_from(url);
  if (!key) key = g_strdup_printf("opaque://%llu", (unsigned long long)++js->opaque_partitions);
  if (js->partition_key && strcmp(js->partition_key, key) == 0) {
    g_free(key);
    return;
  }
  session_storage_switch_partition(js, js->partition_key, key);
  g_free(js->partition_key);
  js->partition_key = key;
}

// Pages on hosts forced to their mobile version see the phone identity
// that their requests carry.
void apply_mobile_identity(JSContext *ctx, JSValueConst global, const char *url) {
  char *host = kx_url_host_from(url);
  int forced = host && kx_mobile_force_host(host);
  g_free(host);
  if (!forced) return;
  JSValue nav = JS_GetPropertyStr(ctx, global, "navigator");
  if (JS_IsObject(nav)) {
    const char *agent = kx_mobile_user_agent();
    JS_SetPropertyStr(ctx, nav, "userAgent", JS_NewString(ctx, agent));
    JS_SetPropertyStr(ctx, nav, "appVersion",
                      JS_NewString(ctx, strlen(agent) > 8 ? agent + 8 : ""));
    JS_SetPropertyStr(ctx, nav, "platform", JS_NewString(ctx, "iPhone"));
    JS_SetPropertyStr(ctx, nav, "vendor", JS_NewString(ctx, "Apple Computer, Inc."));
    JS_SetPropertyStr(ctx, nav, "maxTouchPoints", JS_NewInt32(ctx, 5));
    JS_SetPropertyStr(ctx, nav, "userAgentData", JS_UNDEFINED);
  }
  JS_FreeValue(ctx, nav);
}

// isSecureContext and origin of the window follow the document's URL.
void set_window_origin(kx_js *js, JSContext *ctx, JSValueConst global, const char *url) {
  char *origin = kx_url_origin_from(url);
  int secure = g_str_has_prefix(url, "https://") || g_ascii_strncasecmp(url, "about:", 6) == 0 ||
               g_str_has_prefix(url, "file:");
  if (origin) {
    char *host = kx_url_host_from(url);
    if (host && (strcmp(host, "localhost") == 0 || strcmp(host, "127.0.0.1") == 0 ||
                 strcmp(host, "[::1]") == 0))
      secure = 1;
    g_free(host);
  }
  (void)js;
  JS_SetPropertyStr(ctx, global, "isSecureContext", JS_NewBool(ctx, secure));
  JS_SetPropertyStr(ctx, global, "origin", JS_NewString(ctx, origin ? origin : "null"));
  g_free(origin);
}

JSValue ignore_reason(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)ctx;
  (void)this_val;
  (void)argc;
  (void)argv;
  return JS_UNDEFINED;
}

// ---------------------------------------------------------------------------
// Parallel prefetch of external scripts
// ---------------------------------------------------------------------------

// The external scripts that will run in the document's first phases are
// asked for at once, each with the request its run makes (a module and a
// crossorigin script in CORS mode); the answers wait in the context until
// the run takes them, so that each script is requested once.

// The key of a request among the prefetched answers (owned).
char *prefetch_key(const char *url, const kx_request *request) {
  return g_strdup_printf("%d\x1f%d\x1f%s", (int)request->mode, (int)request->credentials, url);
}

struct prefetch_state {
  GMainLoop *loop;
  guint outstanding;
  GHashTable *answers;  // key -> kx_response, owned
};

struct prefetch_slot {
  prefetch_state *state;
  char *key;  // owned
};

void prefetch_done(GObject *source, GAsyncResult *result, gpointer data) {
  (void)source;
  prefetch_slot *slot = (prefetch_slot *)data;
  prefetch_state *state = slot->state;
  GError *error = NULL;
  kx_response *r = kx_net_fetch_finish(result, &error);
  g_clear_error(&error);
  // A request that ended without an answer (cancelled) is asked again by
  // the run, which then reports it.
  if (r)
    g_hash_table_replace(state->answers, slot->key, r);
  else
    g_free(slot->key);
  g_free(slot);
  if (state->outstanding > 0 && --state->outstanding == 0) g_main_loop_quit(state->loop);
}

// The prefetched answer of `url` asked for with `request`, taken from the
// context (owned), or NULL.
kx_response *take_prefetched(kx_js *js, const char *url, const kx_request *request) {
  if (!js->prefetched_scripts) return NULL;
  char *key = prefetch_key(url, request);
  gpointer stolen_key = NULL, value = NULL;
  int found = g_hash_table_steal_extended(js->prefetched_scripts, key, &stolen_key, &value);
  g_free(key);
  if (found) g_free(stolen_key);
  return found ? (kx_response *)value : NULL;
}

// The URLs of the external scripts of the first phases with the requests
// their runs make, one per request (URL, mode, credentials).
void collect_external_scripts(kx_node *root, const char *base, GPtrArray *urls,
                              std::vector<kx_request> &requests, GHashTable *seen) {
  walk(root, [&](kx_node *node) {
    if (!is_script(node)) return 1;
    int type = script_type(node);
    if (type == 0 || kx_element_get_attr(node, "async")) return 0;
    const char *src = kx_element_get_attr(node, "src");
    if (!src || !*src || g_ascii_strncasecmp(src, "data:", 5) == 0) return 0;
    char *url = kx_url_resolve(base, src);
    kx_request request = kx_js_script_request(base, type == 2, kx_element_get_attr(node, "crossorigin"));
    char *key = url ? prefetch_key(url, &request) : NULL;
    if (url && kx_url_is_http_or_https(url) && !g_hash_table_contains(seen, key)) {
      g_hash_table_add(seen, key);
      g_ptr_array_add(urls, url);
      requests.push_back(request);
    } else {
      g_free(key);
      g_free(url);
    }
    return 0;
  });
}

void prefetch_scripts(kx_js *js, kx_node *root, const char *base) {
  GPtrArray *urls = g_ptr_array_new_with_free_func(g_free);
  std::vector<kx_request> requests;
  GHashTable *seen = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  collect_external_scripts(root, base, urls, requests, seen);
  if (urls->len > 1) {
    int64_t start = now_us();
    // The answers are the context's only once every request ended: the
    // page may be dropped while the loop runs.
    GHashTable *answers = g_hash_table_new_full(g_str_hash, g_str_equal, g_free,
                                                (GDestroyNotify)kx_response_free);
    prefetch_state state = {g_main_loop_new(NULL, FALSE), urls->len, answers};
    for (guint i = 0; i < urls->len; i++) {
      const char *url = (const char *)urls->pdata[i];
      prefetch_slot *slot = g_new0(prefetch_slot, 1);
      slot->state = &state;
      slot->key = prefetch_key(url, &requests[i]);
      kx_net_request_async(url, &requests[i], k_script_headers, js->fetch_cancellable,
                           prefetch_done, slot);
    }
    g_main_loop_run(state.loop);
    g_main_loop_unref(state.loop);
    if (js->closing || js->prefetched_scripts)
      g_hash_table_destroy(answers);
    else
      js->prefetched_scripts = answers;
    if (profiling())
      fprintf(stderr, "[profile] js prefetch %u scripts %6.1fms\n", urls->len, ms_since(start));
  }
  g_ptr_array_free(urls, TRUE);
  g_hash_table_destroy(seen);
}

// ---------------------------------------------------------------------------
// Running scripts
// ---------------------------------------------------------------------------

// 1 when the page was dropped while the main loop ran inside this run (its
// tab closed or went elsewhere during the script prefetch, a script's pump,
// a prompt or a frame's load): the context let go of the document, which is
// freed, and nothing the run still holds of it (the root, the tasks'
// elements) may be read again.
int page_dropped(const kx_js *js) { return js->closing; }

void run_schedule(kx_js *js, GArray *tasks, int kind, const char *base) {
  js->upgrade_defer_depth++;
  for (guint i = 0; i < tasks->len && !page_dropped(js); i++) {
    kx_script_task *task = &g_array_index(tasks, kx_script_task, i);
    if (task->kind == kind) kx_js_run_script_element(js, task->script, base);
  }
  js->upgrade_defer_depth--;
  if (!page_dropped(js)) upgrade_custom_elements(js);
}

void fire_document_event(kx_js *js, const char *type) {
  if (refused(js) || !js->document_root) return;
  kx_js_dispatch_event(js, js->document_root, type, NULL);
}

void drain_deferred_subtrees(kx_js *js);

void depth_enter(kx_js *js) {
  js->script_depth++;
}

void depth_leave(kx_js *js) {
  if (--js->script_depth == 0) drain_deferred_subtrees(js);
}

void run_subtree_schedules(kx_js *js, kx_node *subtree) {
  GArray *tasks = g_array_new(FALSE, FALSE, sizeof(kx_script_task));
  kx_js_collect_script_tasks(subtree, tasks);
  const char *base = js->document_url && *js->document_url ? js->document_url : "inline";
  for (int kind = 0; kind < 3; kind++) run_schedule(js, tasks, kind, base);
  g_array_free(tasks, TRUE);
}

int connected_to_document(kx_js *js, kx_node *node) {
  kx_node *top = node;
  while (top->parent) top = top->parent;
  return top == js->document_root;
}

void drain_deferred_subtrees(kx_js *js) {
  GPtrArray *queue = js->deferred_subtrees;
  int runs = 0;
  while (queue && queue->len > 0 && runs < k_deferred_subtrees_max && !js->halted) {
    kx_node *subtree = (kx_node *)queue->pdata[0];
    g_ptr_array_remove_index(queue, 0);
    runs++;
    if (subtree && connected_to_document(js, subtree) && kx_subtree_has_pending_script(subtree))
      run_subtree_schedules(js, subtree);
  }
}

void report_exception(kx_js *js, JSContext *ctx, const char *format_name, const char *name) {
  JSValue exception = JS_GetException(ctx);
  char *text = kx_js_exception_text(ctx, exception, 1);
  kx_js_logf(js, "%s in %s: %s", format_name, name, text);
  g_free(text);
  JS_FreeValue(ctx, exception);
}

// ---------------------------------------------------------------------------
// Module hooks
// ---------------------------------------------------------------------------

// The same checks as an external classic script: no http module on an
// https page, the policy's script-src, and a 200 answer.
char *fetch_module_source(kx_js *js, const char *name, size_t *length) {
  const char *page = js->document_url ? js->document_url : "";
  if (g_str_has_prefix(page, "https://") && g_str_has_prefix(name, "http://")) {
    kx_js_logf(js, "mixed-content blocked: script %s on https page", name);
    return NULL;
  }
  if (js->csp && !kx_csp_script_allowed(js->csp, name, page, NULL, KX_CSP_PARSER_INSERTED)) {
    kx_js_logf(js, "CSP blocked: script %s", name);
    return NULL;
  }
  GError *error = NULL;
  kx_request request = kx_js_script_request(page, 1, NULL);
  kx_response *r = kx_net_request_blocking(name, &request, k_script_headers,
                                           js->fetch_cancellable, &error);
  char *out = NULL;
  if (!r || r->error || r->status != 200 || !r->body || r->body->len == 0 ||
      r->body->len > k_script_cap || !kx_response_readable(r, kx_js_current_url(js))) {
    kx_js_logf(js, "module %s: %s", name,
           error ? error->message
           : r && r->error ? r->error
           : r && r->status != 200 ? "non-200 status"
           : r && r->body && r->body->len && r->body->len <= k_script_cap
               ? "not opened to this page (Access-Control-Allow-Origin)"
               : "fetch failed");
  } else {
    out = g_strndup((const char *)r->body->data, r->body->len);
    *length = r->body->len;
  }
  g_clear_error(&error);
  kx_response_free(r);
  return out;
}

char *module_normalize(JSContext *ctx, const char *base, const char *specifier, void *opaque) {
  (void)opaque;
  char *resolved = kx_url_resolve(base && *base ? base : NULL, specifier);
  char *out = js_strdup(ctx, resolved ? resolved : specifier);
  g_free(resolved);
  return out;
}

JSModuleDef *module_loader(JSContext *ctx, const char *name, void *opaque) {
  (void)opaque;
  kx_js *js = kx_js_from_context(ctx);
  char *text = NULL;
  size_t length = 0;
  if (g_ascii_strncasecmp(name, "data:", 5) == 0) {
    text = kx_js_decode_data_url(name, &length);
    if (!text) {
      JS_ThrowReferenceError(ctx, "invalid data: module URL");
      return NULL;
    }
  } else if (kx_url_is_http_or_https(name)) {
    if (js) text = fetch_module_source(js, name, &length);
    if (!text) {
      JS_ThrowReferenceError(ctx, "module fetch failed: %s", name);
      return NULL;
    }
  } else {
    JS_ThrowReferenceError(ctx, "module specifier must be absolute http/https URL: %s", name);
    return NULL;
  }
  JSValue compiled =
      JS_Eval(ctx, text, length, name, JS_EVAL_TYPE_MODULE | JS_EVAL_FLAG_COMPILE_ONLY);
  g_free(text);
  if (JS_IsException(compiled)) {
    JSValue exception = JS_GetException(ctx);
    char *message = kx_js_exception_text(ctx, exception, 0);
    kx_js_logf(js, "module compile failed %s: %s", name, message);
    g_free(message);
    JS_Throw(ctx, exception);
    return NULL;
  }
  JSModuleDef *module = (JSModuleDef *)JS_VALUE_GET_PTR(compiled);
  JS_FreeValue(ctx, compiled);
  return module;
}

void ensure_module_hooks(kx_js *js) {
  if (js->module_hooks_ready) return;
  JS_SetModuleLoaderFunc(js->runtime, module_normalize, module_loader, NULL);
  js->module_hooks_ready = 1;
}

void evaluate(kx_js *js, const char *text, size_t length, const char *name, int module) {
  if (module)
    kx_js_eval_module(js, text, length, name);
  else
    kx_js_eval(js, text, length, name);
}

}  // namespace

// ---------------------------------------------------------------------------
// Public entry points
// ---------------------------------------------------------------------------

void js_install_module_hooks(kx_js *js) { ensure_module_hooks(js); }

void js_install_teardown(kx_js *js) {
  if (js->prefetched_scripts) g_clear_pointer(&js->prefetched_scripts, g_hash_table_destroy);
  g_free(js->partition_key);
  js->partition_key = NULL;
  if (js->session_stash) g_hash_table_destroy(js->session_stash);
  js->session_stash = NULL;
  if (js->deferred_subtrees) g_ptr_array_free(js->deferred_subtrees, TRUE);
  js->deferred_subtrees = NULL;
  js_inserted_teardown(js);
}

void js_install_node_freed(kx_js *js, kx_node *node) {
  js_inserted_node_freed(js, node);
  if (js->deferred_subtrees) {
    while (g_ptr_array_remove(js->deferred_subtrees, node)) {
    }
  }
}

char *kx_js_decode_data_url(const char *url, size_t *out_length) {
  if (!url) return NULL;
  GByteArray *bytes = g_byte_array_new();
  int overflow = 0;
  int ok = kx_data_url_decode(url, bytes, k_script_cap, NULL, &overflow);
  if (!ok || overflow || bytes->len > k_script_cap) {
    g_byte_array_free(bytes, TRUE);
    return NULL;
  }
  size_t length = bytes->len;
  char *out = (char *)g_malloc(length + 1);
  if (length) memcpy(out, bytes->data, length);
  out[length] = '\0';
  g_byte_array_free(bytes, TRUE);
  if (out_length) *out_length = length;
  return out;
}

void kx_js_dispatch_resource_event(kx_js *js, kx_node *node, const char *name) {
  if (refused(js) || !node || !name) return;
  JSValue event = kx_make_event(js->context, name, node);
  if (JS_IsException(event)) {
    kx_js_clear_exception(js->context);
    return;
  }
  kx_event_field_set(js->context, event, "bubbles", JS_FALSE);
  kx_event_field_set(js->context, event, "cancelable", JS_FALSE);
  kx_js_dispatch_built_event(js, node, name, event, NULL);
}

int js_script_started(const kx_node *script) { return started(script); }

void js_script_mark_started(kx_node *script) { mark_started(script); }

int js_script_type(const kx_node *script) { return script_type(script); }

void kx_mark_scripts_already_started(kx_node *node) {
  if (!node) return;
  walk(node, [](kx_node *n) {
    if (is_script(n)) mark_started(n);
    return 1;
  });
}

int kx_subtree_has_pending_script(kx_node *node) {
  if (!node) return 0;
  int found = 0;
  walk(node, [&](kx_node *n) {
    if (found || is_template(n)) return 0;
    if (is_script(n) && !started(n)) found = 1;
    return found ? 0 : 1;
  });
  return found;
}

void kx_js_collect_script_tasks(kx_node *node, GArray *tasks) {
  if (!node || !tasks) return;
  walk(node, [&](kx_node *n) {
    if (is_template(n)) return 0;
    if (!is_script(n)) return 1;
    if (started(n)) return 0;
    int type = script_type(n);
    if (type == 0) {
      mark_started(n);
      return 0;
    }
    int module = type == 2;
    int has_src = attr_nonempty(n, "src");
    kx_script_task task = {n, KX_SCRIPT_BLOCKING};
    if (kx_element_get_attr(n, "async") && (has_src || module))
      task.kind = KX_SCRIPT_ASYNC;
    else if (module || (has_src && kx_element_get_attr(n, "defer")))
      task.kind = KX_SCRIPT_DEFERRED;
    g_array_append_val(tasks, task);
    return 0;
  });
}

void kx_js_run_script_schedule(kx_js *js, GArray *tasks, int kind, const char *base) {
  if (!js || !tasks) return;
  run_schedule(js, tasks, kind, base);
}

int kx_js_script_fetch_allowed(kx_js *js, const char *url, const char *base, const char *nonce) {
  if (!base) base = "";
  if (g_str_has_prefix(base, "https://") && g_str_has_prefix(url, "http://")) {
    kx_js_logf(js, "mixed-content blocked: script %s on https page", url);
    return 0;
  }
  if (js->csp && !kx_csp_script_allowed(js->csp, url, base, nonce, KX_CSP_PARSER_INSERTED)) {
    kx_js_logf(js, "CSP blocked: script %s", url);
    kx_csp_log_blocked(KX_CSP_SCRIPT_SRC, url);
    return 0;
  }
  return 1;
}

char *kx_js_script_body_checked(kx_js *js, const char *url, const kx_response *r,
                                const GError *error, const char *integrity, int cors,
                                size_t *length) {
  *length = 0;
  if (!r || r->error || r->status != 200 || !r->body || r->body->len > k_script_cap) {
    kx_js_logf(js, "script %s: %s", url,
           error ? error->message
           : r && r->error ? r->error
           : r ? "non-200 status"
               : "fetch failed");
    return NULL;
  }
  if (cors && !kx_response_readable(r, kx_js_current_url(js))) {
    kx_js_logf(js, "script %s: not opened to this page (Access-Control-Allow-Origin)", url);
    return NULL;
  }
  if (integrity && *integrity && !kx_security_sri_check(integrity, r->body->data, r->body->len)) {
    kx_js_logf(js, "SRI mismatch: script %s (integrity=\"%s\")", url, integrity);
    return NULL;
  }
  *length = r->body->len;
  return g_strndup((const char *)r->body->data, r->body->len);
}

const char *const *kx_js_script_request_headers(void) { return k_script_headers; }

kx_request kx_js_script_request(const char *initiator, int module, const char *crossorigin) {
  kx_request request = {};
  request.initiator = initiator && *initiator ? initiator : NULL;
  request.destination = KX_DEST_SCRIPT;
  // Another origin's module, or a classic script that asked for CORS, runs
  // only when its answer opens it to the page. Any value but
  // "use-credentials" (any case) is "anonymous", the empty one too.
  if (module || crossorigin) {
    request.mode = KX_REQUEST_CORS;
    request.credentials = crossorigin && g_ascii_strcasecmp(crossorigin, "use-credentials") == 0
                              ? KX_CREDENTIALS_INCLUDE
                              : KX_CREDENTIALS_SAME_ORIGIN;
  }
  return request;
}

char *kx_js_fetch_script_checked(kx_js *js, const char *url, const char *base,
                                 const kx_node *script, int module, size_t *length) {
  if (!base) base = "";
  *length = 0;
  if (!kx_js_script_fetch_allowed(js, url, base, kx_element_get_attr(script, "nonce"))) return NULL;
  GError *error = NULL;
  kx_request request =
      kx_js_script_request(base, module, kx_element_get_attr(script, "crossorigin"));
  // The document's prefetch may have asked already, with the same request.
  kx_response *r = take_prefetched(js, url, &request);
  if (!r)
    r = kx_net_request_blocking(url, &request, k_script_headers, js->fetch_cancellable, &error);
  char *out = kx_js_script_body_checked(js, url, r, error, kx_element_get_attr(script, "integrity"),
                                        request.mode == KX_REQUEST_CORS, length);
  g_clear_error(&error);
  kx_response_free(r);
  return out;
}

int kx_js_inline_script_allowed(kx_js *js, const char *text, size_t length, const char *nonce,
                                const char *where) {
  if (kx_csp_inline_script_allowed(js->csp, text, length, nonce)) return 1;
  kx_js_logf(js, "CSP blocked: inline <script> on %s", where ? where : "");
  return 0;
}

void kx_js_run_script_element(kx_js *js, kx_node *script, const char *base) {
  if (!js || !js->context || !script || started(script)) return;
  mark_started(script);
  int type = script_type(script);
  if (type == 0) return;
  int module = type == 2;
  if (!base) base = "";
  const char *nonce = kx_element_get_attr(script, "nonce");
  const char *src = kx_element_get_attr(script, "src");
  kx_node *saved_script = js->current_script;
  if (!module) js->current_script = script;

  if (src && *src && g_ascii_strncasecmp(src, "data:", 5) == 0) {
    size_t length = 0;
    char *text = kx_js_decode_data_url(src, &length);
    if (text) {
      evaluate(js, text, length, "data:", module);
      g_free(text);
      kx_js_dispatch_resource_event(js, script, "load");
    } else {
      kx_js_dispatch_resource_event(js, script, "error");
    }
  } else if (src && *src && g_ascii_strncasecmp(src, "blob:", 5) == 0) {
    // The blob registry comes with the Web API objects: no blob URL
    // resolves to bytes until then.
    kx_js_dispatch_resource_event(js, script, "error");
  } else if (src && *src) {
    char *url = kx_url_resolve(base, src);
    if (url) {
      size_t length = 0;
      char *text = kx_js_fetch_script_checked(js, url, base, script, module, &length);
      if (text) {
        if (length > 0) evaluate(js, text, length, url, module);
        kx_js_dispatch_resource_event(js, script, "load");
        g_free(text);
      } else {
        kx_js_dispatch_resource_event(js, script, "error");
      }
    }
    // An unresolvable URL: nothing happens, no event.
    g_free(url);
  } else {
    // Every text child is a script of its own. The texts are copied first:
    // a script may change or remove its own element while it runs.
    GPtrArray *pieces = g_ptr_array_new_with_free_func(g_free);
    for (kx_node *child = script->first_child; child; child = child->next_sibling)
      if (child->kind == KX_NODE_TEXT && child->text) g_ptr_array_add(pieces, g_strdup(child->text));
    char *nonce_copy = g_strdup(nonce);
    for (guint i = 0; i < pieces->len && !page_dropped(js); i++) {
      const char *text = (const char *)pieces->pdata[i];
      size_t length = strlen(text);
      if (kx_js_inline_script_allowed(js, text, length, nonce_copy, base))
        evaluate(js, text, length, *base ? base : "inline", module);
    }
    g_free(nonce_copy);
    g_ptr_array_free(pieces, TRUE);
  }
  if (!module) js->current_script = saved_script;
}

// The site-quirks script, run after every evaluation: empty until site
// fixes are written.
static void run_site_quirks(kx_js *js) {
  if (js->halted) return;
  JSContext *ctx = js->context;
  JSValue quirks = JS_Eval(ctx, "", 0, "<site-quirks>", JS_EVAL_TYPE_GLOBAL);
  if (JS_IsException(quirks))
    kx_js_clear_exception(ctx);
  else
    JS_FreeValue(ctx, quirks);
}

// ---------------------------------------------------------------------------
// The polyfill bundle
// ---------------------------------------------------------------------------

// Reads polyfill piece `index` into the context and evaluates it: returns
// the piece's function (owned), or JS_EXCEPTION. The bytecode is compiled
// once per process; each context only reads it.
static JSValue polyfill_piece_function(kx_js *js, size_t index) {
  JSContext *ctx = js->context;
  const kx_polyfill_piece *piece = &kx_polyfill_pieces[index];
  JSValue function = kx_js_static_script(js, piece->source, piece->length, piece->name);
  if (JS_IsException(function)) return function;
  if (JS_VALUE_GET_TAG(function) != JS_TAG_FUNCTION_BYTECODE) {
    JS_FreeValue(ctx, function);
    return JS_ThrowInternalError(ctx, "%s is not a script", piece->name);
  }
  return JS_EvalFunction(ctx, function);
}

// `loadPiece(index)`, handed to piece 0 only (pages never see it): the
// function of a family loaded on first use.
static JSValue load_polyfill_piece(JSContext *ctx, JSValueConst this_val, int argc,
                                   JSValueConst *argv) {
  (void)this_val;
  kx_js *js = kx_js_from_context(ctx);
  int32_t index = 0;
  if (!js || argc < 1 || JS_ToInt32(ctx, &index, argv[0]) != 0) return JS_EXCEPTION;
  if (index < 1 || (size_t)index >= kx_polyfill_piece_count)
    return JS_ThrowRangeError(ctx, "no polyfill piece %d", (int)index);
  return polyfill_piece_function(js, (size_t)index);
}

// `kxKeys`, handed to piece 0 only: the engine-private keys under which
// the bundle's classes keep the state the natives read.
static JSValue polyfill_keys(JSContext *ctx) {
  static const struct {
    const char *name;
    int32_t key;
  } k_keys[] = {{"blobBytes", KX_JS_KEY_BLOB_BYTES}, {"headerList", KX_JS_KEY_HEADER_LIST}};
  JSValue keys = JS_NewObject(ctx);
  for (const auto &k : k_keys)
    JS_SetPropertyStr(ctx, keys, k.name, kx_js_key_symbol(ctx, k.key));
  return keys;
}

// Runs piece 0 of the bundle with the piece loader, under the same budget
// and reports as any other evaluation.
static void eval_polyfills(kx_js *js) {
  JSContext *ctx = js->context;
  int64_t start = now_us();
  js_depth_enter(js);
  int64_t saved_deadline = js->budget_deadline;
  js->budget_deadline = now_us() + eval_budget_us();
  depth_enter(js);
  JSValue result = JS_EXCEPTION;
  JSValue function = polyfill_piece_function(js, 0);
  if (!JS_IsException(function)) {
    JSValue args[2] = {JS_NewCFunction(ctx, load_polyfill_piece, "loadPiece", 1),
                       polyfill_keys(ctx)};
    result = JS_Call(ctx, function, JS_UNDEFINED, 2, args);
    JS_FreeValue(ctx, args[0]);
    JS_FreeValue(ctx, args[1]);
    JS_FreeValue(ctx, function);
  }
  js->budget_deadline = saved_deadline;
  depth_leave(js);
  if (profiling())
    fprintf(stderr, "[profile] js eval     %6.1fms  %zub  <polyfills>\n", ms_since(start),
            kx_polyfill_pieces[0].length);
  if (JS_IsException(result))
    report_exception(js, ctx, "JS error", "<polyfills>");
  else
    JS_FreeValue(ctx, result);
  run_site_quirks(js);
  kx_drain_microtasks(js);
  js_depth_leave(js);
}

void kx_js_eval(kx_js *js, const char *text, size_t length, const char *name) {
  if (!js || !js->context || !text) return;
  JSContext *ctx = js->context;
  const char *shown = name && *name ? name : "inline";
  int64_t start = now_us();
  js_depth_enter(js);
  int64_t saved_deadline = js->budget_deadline;
  js->budget_deadline = now_us() + eval_budget_us();
  depth_enter(js);
  // Only the profile line says whether the cache answered: ask it then.
  int from_cache = 0;
  if (profiling() && length >= 1024) {
    size_t n = 0;
    uint8_t *payload = kx_bcache_get(text, length, &n);
    from_cache = payload != NULL;
    g_free(payload);
  }
  JSValue function = kx_js_compile_classic(js, text, length, shown);
  JSValue result =
      JS_IsException(function) ? JS_EXCEPTION : JS_EvalFunction(ctx, function);
  js->budget_deadline = saved_deadline;
  depth_leave(js);
  if (profiling())
    fprintf(stderr, "[profile] js eval     %6.1fms  %zub  %s%s\n", ms_since(start), length,
            from_cache ? "[bc] " : "", name && *name ? name : "<inline>");
  if (JS_IsException(result))
    report_exception(js, ctx, "JS error", shown);
  else
    JS_FreeValue(ctx, result);
  run_site_quirks(js);
  if (js->microtask_hold == 0) kx_drain_microtasks(js);
  js_depth_leave(js);
}

void kx_js_eval_module(kx_js *js, const char *text, size_t length, const char *name) {
  if (!js || !js->context || !text) return;
  JSContext *ctx = js->context;
  const char *shown = name && *name ? name : "module";
  ensure_module_hooks(js);
  char *copy = g_strndup(text, length);
  int64_t start = now_us();
  js_depth_enter(js);
  int64_t saved_deadline = js->budget_deadline;
  js->budget_deadline = now_us() + eval_budget_us();
  depth_enter(js);
  JSValue result = JS_Eval(ctx, copy, length, shown, JS_EVAL_TYPE_MODULE);
  js->budget_deadline = saved_deadline;
  depth_leave(js);
  g_free(copy);
  if (profiling())
    fprintf(stderr, "[profile] js module   %6.1fms  %zub  %s\n", ms_since(start), length, shown);
  if (JS_IsException(result)) {
    JSValue exception = JS_GetException(ctx);
    char *message = kx_js_exception_text(ctx, exception, 0);
    kx_js_logf(js, "JS module error in %s: %s", shown, message);
    g_free(message);
    JS_FreeValue(ctx, exception);
  } else {
    if (JS_IsPromise(result) && JS_PromiseState(ctx, result) == JS_PROMISE_REJECTED) {
      JSValue reason = JS_PromiseResult(ctx, result);
      char *message = kx_js_exception_text(ctx, reason, 0);
      kx_js_logf(js, "JS module rejected in %s: %s", shown, message);
      g_free(message);
      JS_FreeValue(ctx, reason);
      // Reported here: keep the rejection tracker from reporting it again.
      JSValue then = JS_GetPropertyStr(ctx, result, "catch");
      if (JS_IsFunction(ctx, then)) {
        JSValue noop = JS_NewCFunction(ctx, ignore_reason, "ignore", 1);
        JSValue r2 = JS_Call(ctx, then, result, 1, &noop);
        JS_FreeValue(ctx, r2);
        JS_FreeValue(ctx, noop);
      }
      JS_FreeValue(ctx, then);
    }
    JS_FreeValue(ctx, result);
  }
  if (js->microtask_hold == 0) kx_drain_microtasks(js);
  js_depth_leave(js);
}

// The phases of kx_js_run_scripts_in_doc after the install; each step that
// may run the main loop is followed by a look at whether the page is still
// there.
static void run_document_phases(kx_js *js, kx_node *root, const char *url, int64_t t0) {
  // The polyfill bundle: defines what the natives do not provide, the
  // larger families only on a page's first use. Its bytecode is compiled
  // once per process. KX_NO_POLYFILLS=1 leaves it out (to measure its cost;
  // read at every install so that one process can measure both).
  if (!getenv("KX_NO_POLYFILLS")) eval_polyfills(js);
  kx_drain_microtasks(js);
  if (page_dropped(js)) return;
  js_window_handlers_install(js);
  // The document's frames: their empty documents now, their sources queued.
  kx_js_connect_frames(js, &root, 1);
  if (page_dropped(js)) return;
  double t_install = ms_since(t0);

  const char *base = url && *url ? url : "inline";
  int64_t t1 = now_us();
  prefetch_scripts(js, root, base);
  double t_prefetch = ms_since(t1);
  if (page_dropped(js)) return;

  int64_t t2 = now_us();
  GArray *tasks = g_array_new(FALSE, FALSE, sizeof(kx_script_task));
  kx_js_collect_script_tasks(root, tasks);
  run_schedule(js, tasks, KX_SCRIPT_BLOCKING, base);
  double t_blocking = ms_since(t2);

  int64_t t3 = now_us();
  run_schedule(js, tasks, KX_SCRIPT_DEFERRED, base);
  double t_deferred = ms_since(t3);
  // Answers no run took (a script changed or removed meanwhile) go now.
  if (js->prefetched_scripts) g_clear_pointer(&js->prefetched_scripts, g_hash_table_destroy);
  if (page_dropped(js)) {
    g_array_free(tasks, TRUE);
    return;
  }

  int64_t t4 = now_us();
  js->ready_state = 1;
  fire_document_event(js, "readystatechange");
  fire_document_event(js, "DOMContentLoaded");
  if (!page_dropped(js)) upgrade_custom_elements(js);
  double t_dcl = ms_since(t4);

  int64_t t5 = now_us();
  run_schedule(js, tasks, KX_SCRIPT_ASYNC, base);
  g_array_free(tasks, TRUE);
  double t_async = ms_since(t5);
  if (page_dropped(js)) return;

  int64_t t6 = now_us();
  // Scripts inserted until now delay the load event until they ran, and
  // so do the frames queued until now.
  js_inserted_wait_for_load(js);
  if (!refused(js)) js_load_queued_iframes(js);
  if (page_dropped(js)) return;
  js->ready_state = 2;
  JS_RunGC(js->runtime);
  fire_document_event(js, "readystatechange");
  fire_document_event(js, "load");
  if (!page_dropped(js)) upgrade_custom_elements(js);
  double t_load = ms_since(t6);
  if (profiling())
    fprintf(stderr,
            "[profile] js phases  install=%.1f prefetch=%.1f blocking=%.1f deferred=%.1f "
            "DCL=%.1f async=%.1f load=%.1f total=%.1fms\n",
            t_install, t_prefetch, t_blocking, t_deferred, t_dcl, t_async, t_load, ms_since(t0));
}

// The URL whose cookies the document's script reads and writes: the
// document's own, or for a frame's "about:" document (which has the page's
// origin) the page's origin; NULL for a document of an opaque origin
// (data:, file:, a sandbox), which keeps no cookies.
static const char *cookie_url(kx_js *js) {
  const char *url = js->document_url;
  if (url && kx_url_is_http_or_https(url)) return url;
  if (url && g_ascii_strncasecmp(url, "about:", 6) == 0 && js->partition_key &&
      kx_url_is_http_or_https(js->partition_key))
    return js->partition_key;
  return NULL;
}

char *kx_js_document_cookie(kx_js *js) {
  const char *url = js ? cookie_url(js) : NULL;
  // The jar its requests use, read now: what the page's own fetches set is
  // seen at once.
  char *text = url ? kx_net_script_cookies(url, url) : NULL;
  return text ? text : g_strdup("");
}

int kx_js_document_cookie_set(kx_js *js, const char *text) {
  const char *url = js ? cookie_url(js) : NULL;
  return url && text ? kx_net_script_set_cookie(url, url, text) : 0;
}

void kx_js_run_scripts_in_doc(kx_js *js, kx_node *root, const char *url) {
  if (profiling())
    fprintf(stderr, "[profile] js run_scripts_in_doc start halted=%d in_pump=%d url=%s\n",
            js ? js->halted : 0, js ? js->in_pump : 0, url ? url : "(null)");
  if (refused(js) || !root) return;
  int64_t t0 = now_us();
  JSContext *ctx = js->context;
  js_depth_enter(js);

  reset_for_install(js);

  js->document_root = root;
  g_free(js->document_url);
  js->document_url = g_strdup(url ? url : "");
  kx_doc_id_index_build(root);
  kx_doc_class_index_build(root);
  kx_doc_tag_index_build(root);
  kx_debug_log_emit(5, "install", "document %s", url && *url ? url : "(none)");

  switch_partition(js, js->document_url);
  local_storage_switch_origin(js, js->document_url);

  JSValue global = JS_GetGlobalObject(ctx);
  apply_mobile_identity(ctx, global, js->document_url);
  set_window_origin(js, ctx, global, js->document_url);
  const kx_js_bindings *bindings = js_bindings_table();
  if (bindings && bindings->install_document) bindings->install_document(js, ctx, global);
  js_interfaces_install(ctx, global, JS_IFACE_DOCUMENT);
  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_INDEXED_DB);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  JS_FreeValue(ctx, global);

  run_document_phases(js, root, url, t0);
  js_depth_leave(js);
}

void kx_js_drain_deferred_scripts(kx_js *js) {
  if (js) drain_deferred_subtrees(js);
}
