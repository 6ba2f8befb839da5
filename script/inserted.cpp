// Scripts that DOM methods insert into the document. Once a call has
// placed all its nodes, the script elements among them run in tree order:
// an inline classic script at once, inside the calling method; a script
// with a `src` attribute, and a module script, later from the main loop,
// its source fetched asynchronously meanwhile, like a page's async
// scripts. Those that are still pending when the document's load event is
// due delay it until they ran.
#include <string.h>

#include "net/kx_net.h"
#include "url/kx_url.h"
#include "script/script_internal.h"

// One script element waiting to run later.
struct kx_inserted_script {
  kx_js *js;             // NULL once the context dropped the record mid-fetch
  kx_node *script;       // borrowed; NULL once the element was freed
  char *name;            // owned: the script's URL, or the page URL for inline text
  char *text;            // owned source once ready; NULL with `failed` or while fetching
  size_t length;
  char *integrity;       // owned; checked when the fetch answers
  GCancellable *cancel;  // owned; set while fetching
  int module;
  int cors;              // fetched in CORS mode: runs only when the answer opens to the page
  int fetching;          // 1 until the fetch answered
  int failed;            // 1: "error" fires instead of a run
};

namespace {

// Between tries while the context pumps the main loop inside a script.
const guint k_retry_ms = 4;


int refused(const kx_js *js) {
  return !js || !js->context || js->halted || js->in_pump || js->closing;
}

void record_free(kx_inserted_script *rec) {
  if (!rec) return;
  g_free(rec->name);
  g_free(rec->text);
  g_free(rec->integrity);
  if (rec->cancel) g_object_unref(rec->cancel);
  g_free(rec);
}

int is_script(const kx_node *node) {
  return node && node->kind == KX_NODE_ELEMENT && node->name && strcmp(node->name, "script") == 0;
}

int is_template(const kx_node *node) {
  return node && node->kind == KX_NODE_ELEMENT && node->name &&
         strcmp(node->name, "template") == 0;
}

// Template contents never run scripts, wherever the template is.
int inside_template(const kx_node *node) {
  for (const kx_node *p = node; p; p = p->parent)
    if ((p->flags & KX_NODE_TEMPLATE_CONTENT) || (p != node && is_template(p))) return 1;
  return 0;
}

int connected(kx_js *js, kx_node *node) {
  return js->document_root && node && kx_node_root(node) == js->document_root;
}

// An inline script with no text has nothing to run: it stays unstarted.
int has_text(const kx_node *script) {
  for (const kx_node *c = script->first_child; c; c = c->next_sibling)
    if (c->kind == KX_NODE_TEXT && c->text && *c->text) return 1;
  return 0;
}

// Appends the script elements of `root`'s subtree that may run, in tree
// order (template contents left out).
void collect_scripts(kx_node *root, GPtrArray *out) {
  kx_node *node = root;
  while (node) {
    int descend = !is_template(node);
    if (is_script(node)) {
      descend = 0;
      if (!js_script_started(node) && js_script_type(node) != 0 &&
          (kx_element_get_attr(node, "src") || has_text(node)))
        g_ptr_array_add(out, node);
    }
    if (descend && node->first_child) {
      node = node->first_child;
      continue;
    }
    while (node && node != root && !node->next_sibling) node = node->parent;
    if (!node || node == root) break;
    node = node->next_sibling;
  }
}

gboolean run_ready_source(gpointer data);

void arm_source(kx_js *js, guint delay_ms) {
  if (js->inserted_source || js->inserted_wait) return;
  js->inserted_source = delay_ms ? g_timeout_add(delay_ms, run_ready_source, js)
                                 : g_idle_add(run_ready_source, js);
}

// Runs one ready record: its text with the element as the current script
// (classic), then "load"; or "error" for a failed one.
void run_record(kx_js *js, kx_inserted_script *rec) {
  kx_node *script = rec->script;
  if (!script) return;
  if (rec->failed) {
    kx_js_dispatch_resource_event(js, script, "error");
    return;
  }
  kx_node *saved = js->current_script;
  if (!rec->module) js->current_script = script;
  if (rec->length > 0) {
    if (rec->module)
      kx_js_eval_module(js, rec->text, rec->length, rec->name);
    else
      kx_js_eval(js, rec->text, rec->length, rec->name);
  }
  // The element may have been freed by its own script.
  if (rec->script) kx_js_dispatch_resource_event(js, rec->script, "load");
  if (!rec->module) js->current_script = saved;
}

// Runs the records that are ready, in the order they were inserted; the
// scripts may insert more (appended, run in this pass when ready).
void run_ready(kx_js *js) {
  GPtrArray *list = js->inserted_scripts;
  js_depth_enter(js);
  for (guint i = 0; list && i < list->len;) {
    if (refused(js)) break;
    kx_inserted_script *rec = (kx_inserted_script *)list->pdata[i];
    if (rec->fetching) {
      i++;
      continue;
    }
    g_ptr_array_remove_index(list, i);
    run_record(js, rec);
    record_free(rec);
    list = js->inserted_scripts;
  }
  js_depth_leave(js);
}

gboolean run_ready_source(gpointer data) {
  kx_js *js = (kx_js *)data;
  js->inserted_source = 0;
  if (!js->context || js->halted || js->closing) return G_SOURCE_REMOVE;
  if (js->in_pump) {
    arm_source(js, k_retry_ms);
    return G_SOURCE_REMOVE;
  }
  run_ready(js);
  return G_SOURCE_REMOVE;
}

void fetch_done(GObject *source, GAsyncResult *result, gpointer data) {
  (void)source;
  kx_inserted_script *rec = (kx_inserted_script *)data;
  GError *error = NULL;
  kx_response *r = kx_net_fetch_finish(result, &error);
  kx_js *js = rec->js;
  if (!js) {
    // The context dropped the record while it was fetched.
    g_clear_error(&error);
    kx_response_free(r);
    record_free(rec);
    return;
  }
  rec->text = kx_js_script_body_checked(js, rec->name, r, error, rec->integrity, rec->cors,
                                        &rec->length);
  rec->failed = rec->text == NULL;
  rec->fetching = 0;
  g_clear_error(&error);
  kx_response_free(r);
  arm_source(js, 0);
}

// A record for a script element that runs later: its source is read now
// (data: URLs, inline module text) or its fetch starts.
void start_later(kx_js *js, kx_node *script, const char *base) {
  js_script_mark_started(script);
  kx_inserted_script *rec = g_new0(kx_inserted_script, 1);
  rec->js = js;
  rec->script = script;
  rec->module = js_script_type(script) == 2;
  const char *src = kx_element_get_attr(script, "src");
  const char *nonce = kx_element_get_attr(script, "nonce");
  if (!src) {
    // Inline module text: no fetch, it runs from the main loop.
    GString *text = g_string_new(NULL);
    for (kx_node *c = script->first_child; c; c = c->next_sibling)
      if (c->kind == KX_NODE_TEXT && c->text) g_string_append(text, c->text);
    rec->name = g_strdup(*base ? base : "module");
    if (kx_js_inline_script_allowed(js, text->str, text->len, nonce, base)) {
      rec->length = text->len;
      rec->text = g_string_free(text, FALSE);
    } else {
      g_string_free(text, TRUE);
      rec->failed = 1;
    }
  } else if (!*src) {
    rec->failed = 1;  // an empty src attribute is an error
  } else if (g_ascii_strncasecmp(src, "data:", 5) == 0) {
    rec->name = g_strdup("data:");
    rec->text = kx_js_decode_data_url(src, &rec->length);
    rec->failed = rec->text == NULL;
  } else {
    rec->name = kx_url_resolve(base, src);
    if (!rec->name || g_ascii_strncasecmp(src, "blob:", 5) == 0 ||
        !kx_js_script_fetch_allowed(js, rec->name, base, nonce)) {
      rec->failed = 1;
    } else {
      rec->integrity = g_strdup(kx_element_get_attr(script, "integrity"));
      rec->cancel = g_cancellable_new();
      rec->fetching = 1;
      kx_request request =
          kx_js_script_request(base, rec->module, kx_element_get_attr(script, "crossorigin"));
      rec->cors = request.mode == KX_REQUEST_CORS;
      kx_net_request_async(rec->name, &request, kx_js_script_request_headers(), rec->cancel,
                           fetch_done, rec);
    }
  }
  if (!js->inserted_scripts) js->inserted_scripts = g_ptr_array_new();
  g_ptr_array_add(js->inserted_scripts, rec);
  if (!rec->fetching) arm_source(js, 0);
}

int fetching_count(kx_js *js) {
  int n = 0;
  for (guint i = 0; js->inserted_scripts && i < js->inserted_scripts->len; i++)
    if (((kx_inserted_script *)js->inserted_scripts->pdata[i])->fetching) n++;
  return n;
}

gboolean wake_loop(gpointer data) {
  g_main_context_wakeup(NULL);
  (void)data;
  return G_SOURCE_CONTINUE;
}

}  // namespace

void js_node_list_forget(kx_node *node, void *list) {
  GPtrArray *nodes = (GPtrArray *)list;
  for (guint i = 0; i < nodes->len; i++)
    if (nodes->pdata[i] == node) nodes->pdata[i] = NULL;
}

void kx_js_run_inserted_scripts(kx_js *js, kx_node *const *nodes, size_t count) {
  if (refused(js) || !js->document_root || !nodes) return;
  GPtrArray *scripts = g_ptr_array_new();
  for (size_t i = 0; i < count; i++)
    if (nodes[i] && connected(js, nodes[i]) && !inside_template(nodes[i]))
      collect_scripts(nodes[i], scripts);
  if (scripts->len == 0) {
    g_ptr_array_free(scripts, TRUE);
    return;
  }
  const char *base = js->document_url && *js->document_url ? js->document_url : "";
  guint hook = kx_node_free_hook_add(js_node_list_forget, scripts);
  js_depth_enter(js);
  for (guint i = 0; i < scripts->len && !refused(js); i++) {
    kx_node *script = (kx_node *)scripts->pdata[i];
    // An earlier script may have run, moved out or freed this one.
    if (!script || js_script_started(script) || !connected(js, script)) continue;
    if (kx_element_get_attr(script, "src") || js_script_type(script) == 2) {
      start_later(js, script, base);
      continue;
    }
    js->microtask_hold++;
    kx_js_run_script_element(js, script, *base ? base : "inline");
    js->microtask_hold--;
  }
  js_depth_leave(js);
  kx_node_free_hook_remove(hook);
  g_ptr_array_free(scripts, TRUE);
}

void js_inserted_wait_for_load(kx_js *js) {
  if (refused(js) || !js->inserted_scripts || js->inserted_scripts->len == 0) return;
  int64_t budget_ms = kx_config_get()->js_eval_budget_ms;
  if (budget_ms < 1) budget_ms = 5000;
  if (budget_ms > 60000) budget_ms = 60000;
  int64_t deadline = g_get_monotonic_time() + budget_ms * 1000;
  if (js->inserted_source) g_source_remove(js->inserted_source);
  js->inserted_source = 0;
  js->inserted_wait = 1;
  // The main loop runs for the fetches only: the context counts as pumping,
  // so its timers and other callbacks wait. A periodic wake-up keeps the
  // deadline checked when nothing else happens.
  guint wake = g_timeout_add(20, wake_loop, NULL);
  while (!refused(js) && js->inserted_scripts && js->inserted_scripts->len > 0 &&
         g_get_monotonic_time() < deadline) {
    if (fetching_count(js) < (int)js->inserted_scripts->len) {
      run_ready(js);
      continue;
    }
    js->in_pump = 1;
    g_main_context_iteration(NULL, TRUE);
    js->in_pump = 0;
  }
  g_source_remove(wake);
  js->inserted_wait = 0;
  if (refused(js) || !js->inserted_scripts || js->inserted_scripts->len == 0) return;
  // Past the budget: the rest run whenever they are ready.
  kx_js_logf(js, "load: %u inserted scripts still pending", js->inserted_scripts->len);
  if (fetching_count(js) < (int)js->inserted_scripts->len) arm_source(js, 0);
}

void js_inserted_teardown(kx_js *js) {
  if (js->inserted_source) g_source_remove(js->inserted_source);
  js->inserted_source = 0;
  GPtrArray *list = js->inserted_scripts;
  js->inserted_scripts = NULL;
  if (!list) return;
  for (guint i = 0; i < list->len; i++) {
    kx_inserted_script *rec = (kx_inserted_script *)list->pdata[i];
    if (rec->fetching) {
      // The fetch's callback frees it.
      rec->js = NULL;
      rec->script = NULL;
      g_cancellable_cancel(rec->cancel);
    } else {
      record_free(rec);
    }
  }
  g_ptr_array_free(list, TRUE);
}

void js_inserted_node_freed(kx_js *js, kx_node *node) {
  for (guint i = 0; js->inserted_scripts && i < js->inserted_scripts->len; i++) {
    kx_inserted_script *rec = (kx_inserted_script *)js->inserted_scripts->pdata[i];
    if (rec->script == node) rec->script = NULL;
  }
}
