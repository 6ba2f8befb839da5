// The table through which the script host installs the Web API natives at
// their steps of the global object's installation order, and makes, tears
// down and frees the Web APIs' part of a context's record.
#include "webapi/webapi_internal.h"

// Builds the table through which the script host drives the Web APIs, and registers it at
// start-up. The install entry adds the globals of one step, and the first step for a context also
// allocates the part on its record that the other entries work on. The busy entry tells whether
// asynchronous work is pending; teardown ends that work and part_free then releases the memory.
// Each entry copes with a part that was never made, so a null part simply means no Web API state.
static void webapi_install(kx_js *js, JSContext *ctx, JSValueConst global, int32_t step) {
  if (!js->webapi) {
    // g_new0 leaves the fields zero or NULL, which is how lists such as signal_timers read as not
    // made yet. A zero-filled JSValue is not JS_NULL, so history_state is set by hand.
    js->webapi = g_new0(kx_js_webapi_part, 1);
    js->webapi->history_state = JS_NULL;
    js->webapi->history_length = 1;
  }
  switch (step) {
    case KX_JS_WEBAPI_FETCH: js_install_fetch(js, ctx, global); break;
    case KX_JS_WEBAPI_SEND_BEACON: js_install_send_beacon(js, ctx, global); break;
    case KX_JS_WEBAPI_PERFORMANCE: js_install_performance(js, ctx, global); break;
    case KX_JS_WEBAPI_PERFORMANCE_OBSERVER: js_install_observers(js, ctx, global); break;
    case KX_JS_WEBAPI_CRYPTO_BASE64: js_install_crypto_base64(js, ctx, global); break;
    case KX_JS_WEBAPI_URL: js_install_url(js, ctx, global); break;
    case KX_JS_WEBAPI_URL_SEARCH_PARAMS: js_install_url_search_params(js, ctx, global); break;
    case KX_JS_WEBAPI_BLOB_URLS: js_install_blob_urls(ctx, global); break;
    case KX_JS_WEBAPI_XHR: js_install_xhr(ctx, global); break;
    case KX_JS_WEBAPI_FORM_DATA_ABORT:
      js_install_form_data(ctx, global);
      js_install_abort_controller(ctx, global);
      break;
    case KX_JS_WEBAPI_ABORT_SIGNAL: js_install_abort_signal(js, ctx, global); break;
    case KX_JS_WEBAPI_TEXT_CODECS: js_install_text_codecs(js, ctx, global); break;
    case KX_JS_WEBAPI_BODY_CTORS: js_install_body_ctors(js, ctx, global); break;
    case KX_JS_WEBAPI_STRUCTURED_CLONE:
      js_install_structured_clone(js, ctx, global);
      js_install_queue_microtask(js, ctx, global);
      break;
    case KX_JS_WEBAPI_WEBSOCKET_PATH2D: js_install_websocket_path2d(js, ctx, global); break;
    case KX_JS_WEBAPI_CRYPTO_SUBTLE: js_install_crypto_subtle(js, ctx, global); break;
    case KX_JS_WEBAPI_INDEXED_DB: kx_idb_install(js, ctx, global); break;
    case KX_JS_WEBAPI_STORAGE: js_install_storage(js, ctx, global); break;
    case KX_JS_WEBAPI_NAVIGATOR: js_install_navigator_members(js, ctx, global); break;
    case KX_JS_WEBAPI_WINDOW_METHODS: js_install_window_methods(js, ctx, global); break;
    case KX_JS_WEBAPI_HISTORY: js_install_history(js, ctx, global); break;
    case KX_JS_WEBAPI_AUDIO: js_install_audio(js, ctx, global); break;
    case KX_JS_WEBAPI_CACHES: js_install_caches(js, ctx, global); break;
    case KX_JS_WEBAPI_SELECTION:
      js_install_get_selection(js, ctx, global);
      js_install_idle_callbacks(js, ctx, global);
      break;
    case KX_JS_WEBAPI_CHANNELS:
      js_install_channels(js, ctx, global);
      js_install_notification(js, ctx, global);
      break;
    case KX_JS_WEBAPI_REPORT_ERROR: js_install_report_error(js, ctx, global); break;
    default: break;
  }
}

// Ends the work and drops what the part refers to but keeps the part itself: js_abort_teardown
// reads js->webapi without a null check, so webapi_part_free has to come afterwards.
static void webapi_teardown(kx_js *js) {
  if (!js->webapi) return;
  js_webapi_teardown(js);
  js_win_perf_teardown(js);
  kx_idb_teardown(js);
  js_doc_root_teardown(js);
  js_history_teardown(js);
}

static void webapi_part_free(kx_js *js) {
  g_free(js->webapi);
  js->webapi = NULL;
}

static int has_items(const GPtrArray *a) { return a && a->len > 0; }
static int has_entries(GHashTable *t) { return t && g_hash_table_size(t) > 0; }

// Pending means a list or table with something in it, or a live idb_task_source. A list that was
// made and has since emptied counts as idle, because has_items looks at len and not just at the
// pointer.
static int webapi_busy(const kx_js *js) {
  const kx_js_webapi_part *part = js->webapi;
  if (!part) return 0;
  return has_items(part->fetches) || has_items(part->xhr_sends) || has_items(part->websockets) ||
         has_items(part->file_reads) || has_items(part->signal_timers) ||
         part->idb_task_source || has_entries(part->idb_txns);
}

static void webapi_node_freed(kx_js *js, kx_node *node) {
  if (js->webapi) js_doc_root_node_freed(js, node);
}

// The initialisers are positional, so their order has to match the fields of kx_js_webapi. Static
// storage keeps the address valid after kx_webapi_init returns.
static const kx_js_webapi k_webapi_table = {webapi_install, webapi_teardown, webapi_part_free,
                                            webapi_busy, webapi_node_freed};

void kx_webapi_init(void) {
  js_storage_class_define();
  kx_js_set_webapi(&k_webapi_table);
}
