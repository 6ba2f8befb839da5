// fetch(): turns its arguments into one asynchronous request of the
// request queue in CORS mode (another origin is asked first, by a
// preflight, before a request a form could not make), keeps the request's
// state while it is in flight, lets an AbortSignal cancel it, answers blob
// URLs from the page's registry, and settles the promise on the main loop
// under the entry protocol with a Response object (opaque when another
// origin does not open it to the page) or a TypeError. A context freed while requests are in
// flight detaches them: their completions only free memory.
//
// The request always asks as the context's own document: its URL is the
// initiator (Origin, Referer, cookie partition) and the page of the CORS
// and connect checks. Nothing a page can write, such as the `location` of
// an object it passes as the receiver, takes part in that.
#include <string.h>

#include <initializer_list>

#include "net/kx_net.h"
#include "webapi/webapi_internal.h"


// One in-flight fetch() call. The context's list holds it until delivery;
// the delivery (or the late completion of a detached request) frees it.
struct kx_js_fetch_state {
  kx_js *js;         // NULL once the context is gone
  JSValue resolve;   // owned while js is set
  JSValue reject;    // owned while js is set
  JSValue signal;    // owned; undefined when none
  JSValue listener;  // owned; undefined when none
  char *page_url;    // owned; the document that asked; may be NULL
  kx_request_mode mode;  // how the request treats other origins
  uint32_t abort_id; // 0 when no signal was given
  GCancellable *cancellable;  // owned; NULL without a signal
  int32_t aborted;
};

static void fetch_state_free(kx_js_fetch_state *state) {
  kx_js *js = state->js;
  if (js) {
    JSContext *ctx = js->context;
    if (JS_IsObject(state->signal) && JS_IsFunction(ctx, state->listener)) {
      JSValue remove = JS_GetPropertyStr(ctx, state->signal, "removeEventListener");
      if (JS_IsFunction(ctx, remove)) {
        JSValue args[2] = {JS_NewString(ctx, "abort"), JS_DupValue(ctx, state->listener)};
        JS_FreeValue(ctx, JS_Call(ctx, remove, state->signal, 2, args));
        JS_FreeValue(ctx, args[0]);
        JS_FreeValue(ctx, args[1]);
      }
      JS_FreeValue(ctx, remove);
      if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
    }
    JS_FreeValue(ctx, state->signal);
    JS_FreeValue(ctx, state->listener);
    JS_FreeValue(ctx, state->resolve);
    JS_FreeValue(ctx, state->reject);
    if (state->abort_id && js->fetch_aborts)
      g_hash_table_remove(js->fetch_aborts, GUINT_TO_POINTER(state->abort_id));
    if (js->fetches) g_ptr_array_remove(js->fetches, state);
  }
  if (state->cancellable) g_object_unref(state->cancellable);
  g_free(state->page_url);
  g_free(state);
}

void js_fetch_teardown(kx_js *js) {
  if (js->fetches) {
    JSContext *ctx = js->context;
    for (guint i = 0; i < js->fetches->len; i++) {
      kx_js_fetch_state *state = (kx_js_fetch_state *)g_ptr_array_index(js->fetches, i);
      JS_FreeValue(ctx, state->signal);
      JS_FreeValue(ctx, state->listener);
      JS_FreeValue(ctx, state->resolve);
      JS_FreeValue(ctx, state->reject);
      state->js = NULL;
      if (state->cancellable) g_cancellable_cancel(state->cancellable);
    }
    g_ptr_array_free(js->fetches, TRUE);
    js->fetches = NULL;
  }
  if (js->fetch_aborts) g_hash_table_destroy(js->fetch_aborts);
  js->fetch_aborts = NULL;
}

static void call_settle(JSContext *ctx, JSValueConst fn, JSValue value) {
  JS_FreeValue(ctx, JS_Call(ctx, fn, JS_UNDEFINED, 1, (JSValueConst *)&value));
  JS_FreeValue(ctx, value);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
}

static JSValue type_error(JSContext *ctx, const char *message) {
  JS_ThrowTypeError(ctx, "%s", message);
  return JS_GetException(ctx);
}

// The signal's reason, or an AbortError.
static JSValue abort_reason(JSContext *ctx, JSValueConst signal) {
  JSValue reason = JS_IsObject(signal) ? JS_GetPropertyStr(ctx, signal, "reason") : JS_UNDEFINED;
  if (JS_IsException(reason)) {
    kx_js_clear_exception(ctx);
    reason = JS_UNDEFINED;
  }
  if (!JS_IsUndefined(reason) && !JS_IsNull(reason)) return reason;
  JS_FreeValue(ctx, reason);
  return js_abort_error(ctx, "The operation was aborted.");
}

// ---------------------------------------------------------------------------
// Delivery
// ---------------------------------------------------------------------------

static void add_header(JSContext *ctx, JSValueConst obj, const char *name, const char *value) {
  if (value && *value) JS_SetPropertyStr(ctx, obj, name, JS_NewString(ctx, value));
}

// Resizes or frees (size 0) the bytes of a body buffer taken from a
// response, which the engine then manages.
static void *body_buffer_realloc(JSRuntime *rt, void *opaque, void *ptr, size_t size) {
  (void)rt, (void)opaque;
  if (!size) {
    g_free(ptr);
    return NULL;
  }
  return g_try_realloc(ptr, size);
}

// The response's body bytes as a new ArrayBuffer (`length` of them, the
// whole body or none), taking them from the response instead of copying.
static JSValue take_body_buffer(JSContext *ctx, kx_response *response, size_t length) {
  if (!length || !response->body) return JS_NewArrayBufferCopy(ctx, (const uint8_t *)"", 0);
  gsize len = 0;
  guint8 *data = g_byte_array_steal(response->body, &len);
  return JS_NewArrayBuffer(ctx, data, len, 0, body_buffer_realloc, NULL, false);
}

// What the page may see of an answer: all of one that never left its
// origin ("basic"); of another origin's, all that CORS opens to it
// ("cors"), or nothing at all ("opaque", the answer of a no-cors request).
enum response_kind { KX_ANSWER_BASIC, KX_ANSWER_CORS, KX_ANSWER_OPAQUE };

static response_kind response_kind_of(const kx_js_fetch_state *state, const kx_response *response,
                                      const char *page) {
  // Without its CORS answers, a response is readable only where it never
  // left the page's origin (or never came from the network).
  kx_response *facts = kx_response_chain_facts(response, 0);
  int own = kx_response_readable(facts, page);
  kx_response_free(facts);
  if (own) return KX_ANSWER_BASIC;
  if (state->mode != KX_REQUEST_NO_CORS && kx_response_readable(response, page))
    return KX_ANSWER_CORS;
  return KX_ANSWER_OPAQUE;
}

static JSValue make_response(kx_js *js, JSContext *ctx, kx_response *response,
                             response_kind kind) {
  int allowed = kind != KX_ANSWER_OPAQUE;
  int64_t status = allowed ? response->status : 0;
  JSValue r = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, r, "ok", JS_NewBool(ctx, allowed && status >= 200 && status <= 299));
  JS_SetPropertyStr(ctx, r, "status", JS_NewInt64(ctx, status));
  JS_SetPropertyStr(ctx, r, "statusText",
                    JS_NewString(ctx, allowed ? js_http_status_text((uint32_t)status) : ""));
  // An opaque response tells nothing of where it came from: no URL (a
  // redirect's target may carry tokens) and no word of a redirect.
  const char *final_url = kx_response_url(response);
  JS_SetPropertyStr(ctx, r, "url", JS_NewString(ctx, allowed && final_url ? final_url : ""));
  static const char *const kTypes[] = {"basic", "cors", "opaque"};
  JS_SetPropertyStr(ctx, r, "type", JS_NewString(ctx, kTypes[kind]));
  JS_SetPropertyStr(ctx, r, "redirected", JS_NewBool(ctx, allowed && response->redirect_count > 0));
  JS_SetPropertyStr(ctx, r, "redirectCount", JS_NewInt32(ctx, allowed ? response->redirect_count : 0));
  JS_SetPropertyStr(ctx, r, "bodyUsed", JS_FALSE);
  const GByteArray *body = response->body;
  size_t length = allowed && body ? body->len : 0;
  const char *bytes = allowed && body ? (const char *)body->data : "";
  JS_SetPropertyStr(ctx, r, "body", js_string_from_bytes(ctx, bytes, length));
  kx_js_key_set(ctx, r, KX_JS_KEY_BODY_BUFFER, take_body_buffer(ctx, response, length));
  JSValue init = JS_NewObject(ctx);
  if (allowed) {
    add_header(ctx, init, "content-type", response->content_type);
    add_header(ctx, init, "content-disposition", response->content_disposition);
    add_header(ctx, init, "content-security-policy", response->content_security_policy);
    add_header(ctx, init, "x-frame-options", response->x_frame_options);
    add_header(ctx, init, "access-control-allow-origin", response->access_control_allow_origin);
  }
  JS_SetPropertyStr(ctx, r, "headers", js_make_headers(ctx, init));
  JS_FreeValue(ctx, init);
  js_attach_body_consumers(js, ctx, r);
  return r;
}

// Settles the promise and frees the response, the error and the state.
static void deliver(kx_js_fetch_state *state, kx_response *response, GError *error) {
  kx_js *js = state->js;
  kx_js_entry entry;
  int entered = js && kx_js_entry_begin(js, &entry);
  if (entered && !state->aborted) {
    JSContext *ctx = js->context;
    const char *page = state->page_url ? state->page_url : kx_js_current_url(js);
    response_kind kind =
        response && !response->error ? response_kind_of(state, response, page) : KX_ANSWER_OPAQUE;
    int answered = response && !response->error;
    if (answered && (kind != KX_ANSWER_OPAQUE || state->mode == KX_REQUEST_NO_CORS)) {
      call_settle(ctx, state->resolve, make_response(js, ctx, response, kind));
    } else if (answered) {
      // A CORS request whose answer does not open to the page fails as a
      // network error does.
      call_settle(ctx, state->reject,
                  type_error(ctx, "Failed to fetch: the answer of another origin is not opened "
                                  "to this page (Access-Control-Allow-Origin)"));
    } else {
      const char *text = response && response->error ? response->error
                         : error                     ? error->message
                                                     : "fetch failed";
      call_settle(ctx, state->reject, type_error(ctx, text));
    }
  }
  kx_response_free(response);
  g_clear_error(&error);
  fetch_state_free(state);
  if (entered) kx_js_entry_end(js, &entry);
}

struct kx_fetch_delivery {
  kx_js_fetch_state *state;
  kx_response *response;
  GError *error;
};

// Deliveries wait while the context pumps the main loop from inside a
// running script, so page code never runs re-entrantly.
static gboolean deliver_idle(gpointer data) {
  kx_fetch_delivery *d = (kx_fetch_delivery *)data;
  if (d->state->js && d->state->js->in_pump) return G_SOURCE_CONTINUE;
  deliver(d->state, d->response, d->error);
  g_free(d);
  return G_SOURCE_REMOVE;
}

static void deliver_later(kx_js_fetch_state *state, kx_response *response, GError *error) {
  kx_fetch_delivery *d = g_new0(kx_fetch_delivery, 1);
  d->state = state;
  d->response = response;
  d->error = error;
  g_idle_add(deliver_idle, d);
}

static void fetch_done(GObject *source, GAsyncResult *result, gpointer data) {
  (void)source;
  kx_js_fetch_state *state = (kx_js_fetch_state *)data;
  GError *error = NULL;
  kx_response *response = kx_net_fetch_finish(result, &error);
  if (state->js && state->js->in_pump)
    deliver_later(state, response, error);
  else
    deliver(state, response, error);
}

// An answer made here (blob URLs, refusals), delivered from the main loop
// so that the promise always settles asynchronously.
static kx_response *local_response(const char *url, int64_t status, const char *type,
                                   const GByteArray *bytes, const char *error) {
  kx_response *r = g_new0(kx_response, 1);
  r->status = status;
  r->final_url = g_strdup(url);
  r->content_type = g_strdup(type);
  r->body = g_byte_array_new();
  if (bytes) g_byte_array_append(r->body, bytes->data, bytes->len);
  r->error = g_strdup(error);
  return r;
}

// ---------------------------------------------------------------------------
// Aborting
// ---------------------------------------------------------------------------

static JSValue on_signal_abort(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv,
                               int magic, JSValue *data) {
  (void)this_val, (void)argc, (void)argv, (void)magic;
  kx_js *js = kx_js_from_context(ctx);
  uint32_t id = 0;
  if (!js || !js->fetch_aborts || JS_ToUint32(ctx, &id, data[0]) < 0) return JS_UNDEFINED;
  kx_js_fetch_state *state =
      (kx_js_fetch_state *)g_hash_table_lookup(js->fetch_aborts, GUINT_TO_POINTER(id));
  if (!state || state->aborted) return JS_UNDEFINED;
  state->aborted = 1;
  if (state->cancellable) g_cancellable_cancel(state->cancellable);
  call_settle(ctx, state->reject, abort_reason(ctx, state->signal));
  return JS_UNDEFINED;
}

// ---------------------------------------------------------------------------
// Building the request
// ---------------------------------------------------------------------------

// One header of a request: "content-type" sets *content_type instead;
// names that are not tokens, forbidden names and values with line breaks
// are left out.
static void add_header_line(const char *name, const char *value, GPtrArray *lines,
                            char **content_type) {
  if (!name || !value || strpbrk(value, "\r\n")) return;
  if (g_ascii_strcasecmp(name, "content-type") == 0) {
    g_free(*content_type);
    *content_type = g_strdup(value);
  } else if (js_header_name_is_token(name) && !js_header_name_is_forbidden(name)) {
    g_ptr_array_add(lines, g_strdup_printf("%s: %s", name, value));
  }
}

// Header lines of a headers value: a Headers object's [name, value] list
// (held under its engine-private key), or the own members of any other
// object.
static void collect_headers(JSContext *ctx, JSValueConst headers, GPtrArray *lines,
                            char **content_type) {
  if (!JS_IsObject(headers)) return;
  JSValue list = kx_js_key_get(ctx, headers, KX_JS_KEY_HEADER_LIST);
  if (JS_IsArray(list) == 1) {
    int64_t count = 0;
    if (JS_GetLength(ctx, list, &count) < 0) kx_js_clear_exception(ctx);
    for (int64_t i = 0; i < count && i < 1000; i++) {
      JSValue pair = JS_GetPropertyInt64(ctx, list, i);
      JSValue n = JS_IsObject(pair) ? JS_GetPropertyUint32(ctx, pair, 0) : JS_UNDEFINED;
      JSValue v = JS_IsObject(pair) ? JS_GetPropertyUint32(ctx, pair, 1) : JS_UNDEFINED;
      const char *name = JS_IsString(n) ? JS_ToCString(ctx, n) : NULL;
      const char *value = JS_IsString(v) ? JS_ToCString(ctx, v) : NULL;
      add_header_line(name, value, lines, content_type);
      if (name) JS_FreeCString(ctx, name);
      if (value) JS_FreeCString(ctx, value);
      JS_FreeValue(ctx, n);
      JS_FreeValue(ctx, v);
      JS_FreeValue(ctx, pair);
      if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
    }
    JS_FreeValue(ctx, list);
    return;
  }
  JS_FreeValue(ctx, list);
  JSPropertyEnum *tab = NULL;
  uint32_t len = 0;
  if (JS_GetOwnPropertyNames(ctx, &tab, &len, headers, JS_GPN_STRING_MASK | JS_GPN_ENUM_ONLY) < 0) {
    kx_js_clear_exception(ctx);
    return;
  }
  for (uint32_t i = 0; i < len; i++) {
    const char *name = JS_AtomToCString(ctx, tab[i].atom);
    JSValue v = JS_GetProperty(ctx, headers, tab[i].atom);
    const char *value = JS_IsException(v) ? NULL : JS_ToCString(ctx, v);
    add_header_line(name, value, lines, content_type);
    if (name) JS_FreeCString(ctx, name);
    if (value) JS_FreeCString(ctx, value);
    JS_FreeValue(ctx, v);
    if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  }
  JS_FreePropertyEnum(ctx, tab, len);
}

// The body member of `obj`, replacing an earlier body.
static void read_body(JSContext *ctx, JSValueConst obj, char **body, size_t *length,
                      char **content_type) {
  JSValue v = kx_js_dict_get(ctx, obj, "body");
  if (JS_IsUndefined(v) || JS_IsNull(v)) {
    JS_FreeValue(ctx, v);
    return;
  }
  g_free(*body);
  *body = js_request_body_of(ctx, v, length, content_type, NULL);
  if (!*body) *length = 0;
  JS_FreeValue(ctx, v);
}

// The referrerPolicy of the init, else of a Request given as the input; an
// empty or unknown one leaves the browser's setting.
static kx_referrer_policy referrer_policy_of(JSContext *ctx, JSValueConst input,
                                             JSValueConst init) {
  JSValue v = kx_js_dict_get(ctx, init, "referrerPolicy");
  if (!JS_IsString(v)) {
    JS_FreeValue(ctx, v);
    v = kx_js_dict_get(ctx, input, "referrerPolicy");
  }
  const char *text = JS_IsString(v) ? JS_ToCString(ctx, v) : NULL;
  kx_referrer_policy policy = kx_referrer_policy_from_name(text);
  if (text) JS_FreeCString(ctx, text);
  JS_FreeValue(ctx, v);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  return policy;
}

static char *method_of(JSContext *ctx, JSValueConst obj, int non_empty_only, int *found) {
  *found = 0;
  JSValue v = kx_js_dict_get(ctx, obj, "method");
  char *out = NULL;
  if (JS_IsString(v)) {
    const char *text = JS_ToCString(ctx, v);
    if (text && (*text || !non_empty_only)) {
      out = g_ascii_strup(text, -1);
      *found = 1;
    }
    if (text) JS_FreeCString(ctx, text);
  }
  JS_FreeValue(ctx, v);
  return out;
}

// The base a relative URL is resolved against: the location of the
// page's own window when fetch is called as its method, else the document
// URL. Any other receiver is an object the page may have made, and its
// `location` is not read at all. Only the base comes from here, never who
// asks. Returns owned or NULL.
static char *base_of(kx_js *js, JSContext *ctx, JSValueConst this_val) {
  JSValue global = JS_GetGlobalObject(ctx);
  int own_window = JS_IsObject(this_val) && JS_IsStrictEqual(ctx, this_val, global);
  JS_FreeValue(ctx, global);
  JSValue location = own_window ? kx_js_dict_get(ctx, this_val, "location") : JS_UNDEFINED;
  char *base = NULL;
  if (!JS_IsUndefined(location) && !JS_IsNull(location)) {
    JSValue href = kx_js_dict_get(ctx, location, "href");
    const char *text = JS_IsUndefined(href) ? NULL : JS_ToCString(ctx, href);
    if (text && *text) base = g_strdup(text);
    if (text) JS_FreeCString(ctx, text);
    JS_FreeValue(ctx, href);
    if (!base) {
      text = JS_ToCString(ctx, location);
      if (text && *text) base = g_strdup(text);
      if (text) JS_FreeCString(ctx, text);
    }
    if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  }
  JS_FreeValue(ctx, location);
  if (!base && *kx_js_current_url(js)) base = g_strdup(kx_js_current_url(js));
  return base;
}

int js_connect_allowed(kx_js *js, const char *url, const char *page_url) {
  if (!js || !js->csp || kx_csp_allows(js->csp, KX_CSP_CONNECT_SRC, url, page_url)) return 1;
  kx_csp_log_blocked(KX_CSP_CONNECT_SRC, url);
  return 0;
}

// A no-cors request is one a form or a tag could make: another method
// refuses the fetch (with a TypeError thrown), and the page's header lines
// and body type other than those a form could send are left out.
static int no_cors_request(JSContext *ctx, const char *method, GPtrArray *lines,
                           char **content_type) {
  if (!kx_cors_method_is_safelisted(method)) {
    JS_ThrowTypeError(ctx, "'%s' is not allowed in mode no-cors", method);
    return 0;
  }
  for (guint i = 0; i < lines->len;) {
    const char *one[] = {(const char *)lines->pdata[i], NULL};
    char *names = kx_cors_unsafe_header_names(one);
    if (*names)
      g_ptr_array_remove_index(lines, i);
    else
      i++;
    g_free(names);
  }
  if (*content_type) {
    char *line = g_strdup_printf("Content-Type: %s", *content_type);
    const char *one[] = {line, NULL};
    char *names = kx_cors_unsafe_header_names(one);
    if (*names) g_clear_pointer(content_type, g_free);
    g_free(names);
    g_free(line);
  }
  return 1;
}

static JSValue kx_js_fetch(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_js *js = kx_js_from_context(ctx);
  if (argc < 1 || !js) return JS_ThrowTypeError(ctx, "fetch requires a URL");
  JSValue resolving[2];
  JSValue promise = JS_NewPromiseCapability(ctx, resolving);
  if (JS_IsException(promise)) return promise;

  JSValueConst input = argv[0];
  JSValueConst init = argc >= 2 && JS_IsObject(argv[1]) ? argv[1] : JS_UNDEFINED;
  JSValue url_v = JS_UNDEFINED;
  if (JS_IsObject(input)) {
    url_v = kx_js_dict_get(ctx, input, "href");
    if (!JS_IsString(url_v)) {
      JS_FreeValue(ctx, url_v);
      url_v = kx_js_dict_get(ctx, input, "url");
    }
  }
  if (!JS_IsString(url_v)) {
    JS_FreeValue(ctx, url_v);
    url_v = JS_DupValue(ctx, input);
  }
  const char *url_text = JS_ToCString(ctx, url_v);
  JS_FreeValue(ctx, url_v);
  if (!url_text) {
    JS_FreeValue(ctx, resolving[0]);
    JSValue exception = JS_GetException(ctx);
    call_settle(ctx, resolving[1], exception);
    JS_FreeValue(ctx, resolving[1]);
    return promise;
  }

  char *base = base_of(js, ctx, this_val);
  const char *page = *kx_js_current_url(js) ? kx_js_current_url(js) : NULL;
  GPtrArray *lines = g_ptr_array_new_with_free_func(g_free);
  char *body = NULL, *content_type = NULL, *method = NULL;
  size_t body_length = 0;
  int found = 0;
  JSValue init_headers = kx_js_dict_get(ctx, init, "headers");
  int init_has_headers = JS_IsObject(init) && !JS_IsUndefined(init_headers);
  if (JS_IsObject(input)) {
    char *m = method_of(ctx, input, 1, &found);
    if (found) {
      g_free(method);
      method = m;
    }
    read_body(ctx, input, &body, &body_length, &content_type);
    if (!init_has_headers) {
      JSValue h = kx_js_dict_get(ctx, input, "headers");
      collect_headers(ctx, h, lines, &content_type);
      JS_FreeValue(ctx, h);
    }
  }
  if (JS_IsObject(init)) {
    char *m = method_of(ctx, init, 0, &found);
    if (found) {
      g_free(method);
      method = m;
    }
    read_body(ctx, init, &body, &body_length, &content_type);
    collect_headers(ctx, init_headers, lines, &content_type);
  }
  JS_FreeValue(ctx, init_headers);
  if (body && !content_type) content_type = g_strdup("text/plain;charset=UTF-8");
  // In CORS mode (the default) another origin has to agree to a request a
  // form could not make.
  kx_request request = {};
  request.initiator = page;
  request.referrer_policy = referrer_policy_of(ctx, input, init);
  int refused = !js_request_modes(ctx, input, init, &request.mode, &request.credentials);
  if (!refused && request.mode == KX_REQUEST_NO_CORS) {
    refused = !no_cors_request(ctx, method && *method ? method : "GET", lines, &content_type);
    if (body && !content_type) content_type = g_strdup("text/plain;charset=UTF-8");
  }
  request.method = method && *method ? method : "GET";
  request.body = body;
  request.body_length = body_length;
  request.content_type = content_type;
  g_ptr_array_add(lines, NULL);

  kx_js_fetch_state *state = g_new0(kx_js_fetch_state, 1);
  state->js = js;
  state->resolve = resolving[0];
  state->reject = resolving[1];
  state->signal = JS_UNDEFINED;
  state->listener = JS_UNDEFINED;
  state->page_url = g_strdup(page);
  state->mode = request.mode;
  if (!js->fetches) js->fetches = g_ptr_array_new();
  g_ptr_array_add(js->fetches, state);

  int started = 0;
  if (refused) {
    // Arguments the Fetch rules refuse reject the promise; nothing is sent.
    call_settle(ctx, state->reject, JS_GetException(ctx));
    fetch_state_free(state);
    started = -1;
  }
  JSValue signal = started == 0 ? kx_js_dict_get(ctx, init, "signal") : JS_UNDEFINED;
  if (JS_IsObject(signal)) {
    JSValue aborted_v = kx_js_dict_get(ctx, signal, "aborted");
    int aborted = JS_ToBool(ctx, aborted_v) > 0;
    JS_FreeValue(ctx, aborted_v);
    if (aborted) {
      state->aborted = 1;
      call_settle(ctx, state->reject, abort_reason(ctx, signal));
      fetch_state_free(state);
      started = -1;
    } else {
      state->abort_id = ++js->last_abort_id;
      if (!js->fetch_aborts) js->fetch_aborts = g_hash_table_new(g_direct_hash, g_direct_equal);
      g_hash_table_insert(js->fetch_aborts, GUINT_TO_POINTER(state->abort_id), state);
      state->cancellable = g_cancellable_new();
      state->signal = JS_DupValue(ctx, signal);
      JSValue id = JS_NewUint32(ctx, state->abort_id);
      state->listener = JS_NewCFunctionData(ctx, on_signal_abort, 0, 0, 1, &id);
      JSValue add = JS_GetPropertyStr(ctx, signal, "addEventListener");
      if (JS_IsFunction(ctx, add)) {
        JSValue args[2] = {JS_NewString(ctx, "abort"), JS_DupValue(ctx, state->listener)};
        JS_FreeValue(ctx, JS_Call(ctx, add, signal, 2, args));
        JS_FreeValue(ctx, args[0]);
        JS_FreeValue(ctx, args[1]);
      }
      JS_FreeValue(ctx, add);
      if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
    }
  }
  JS_FreeValue(ctx, signal);

  if (started == 0 && strlen(url_text) > 4 && strncmp(url_text, "blob:", 5) == 0) {
    const GByteArray *bytes = NULL;
    const char *type = NULL;
    kx_response *r;
    if (js_blob_lookup(js, url_text, &bytes, &type))
      r = local_response(url_text, 200, type && *type ? type : "application/octet-stream", bytes,
                         NULL);
    else
      r = local_response(url_text, 0, NULL, NULL, "blob URL not found");
    deliver_later(state, r, NULL);
    started = 1;
  }
  if (started == 0) {
    char *url = base ? kx_url_resolve(base, url_text) : NULL;
    if (!url) url = g_strdup(url_text);
    if (!js_connect_allowed(js, url, page)) {
      deliver_later(state,
                    local_response(url, 0, NULL, NULL,
                                   "fetch blocked by Content-Security-Policy connect-src"),
                    NULL);
    } else {
      kx_net_request_async(url, &request, (const char *const *)lines->pdata, state->cancellable,
                           fetch_done, state);
    }
    g_free(url);
  }
  JS_FreeCString(ctx, url_text);
  g_ptr_array_free(lines, TRUE);
  g_free(body);
  g_free(content_type);
  g_free(method);
  g_free(base);
  return promise;
}

void js_install_fetch(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  JS_SetPropertyStr(ctx, global, "fetch", JS_NewCFunction(ctx, kx_js_fetch, "fetch", 1));
}
