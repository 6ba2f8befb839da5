// XMLHttpRequest: a plain object whose methods record a method, a URL and
// request headers and send one request through the request queue; the
// completion fills status, responseText, response and the response headers
// and fires readystatechange, load or error, and loadend under the entry
// protocol. A request opened synchronous (open's third argument false) is
// made on the calling thread while send() waits, and a failure throws a
// NetworkError from send(). A response from another origin that
// Access-Control-Allow-Origin does not open to the page is a network error.
#include <string.h>

#include "net/kx_net.h"
#include "webapi/webapi_internal.h"



// One sent request; the completion frees it.
struct kx_js_xhr_send {
  kx_js *js;    // NULL once the context is gone
  JSValue xhr;  // owned while js is set
};

void js_xhr_teardown(kx_js *js) {
  if (!js->xhr_sends) return;
  for (guint i = 0; i < js->xhr_sends->len; i++) {
    kx_js_xhr_send *send = (kx_js_xhr_send *)g_ptr_array_index(js->xhr_sends, i);
    JS_FreeValue(js->context, send->xhr);
    send->js = NULL;
  }
  g_ptr_array_free(js->xhr_sends, TRUE);
  js->xhr_sends = NULL;
}

// A value as owned text, taking `v` (undefined gives "undefined"); NULL
// when it cannot be converted.
static char *value_text(JSContext *ctx, JSValue v) {
  const char *text = JS_IsException(v) ? NULL : JS_ToCString(ctx, v);
  JS_FreeValue(ctx, v);
  if (!text) {
    kx_js_clear_exception(ctx);
    return NULL;
  }
  char *out = g_strdup(text);
  JS_FreeCString(ctx, text);
  return out;
}

// A property as owned text; NULL when it cannot be converted.
static char *prop_text(JSContext *ctx, JSValueConst obj, const char *name) {
  return value_text(ctx, JS_GetPropertyStr(ctx, obj, name));
}

// The value under an engine-private key as owned text ("undefined" when
// there is none, as for an object never opened); NULL when it cannot be
// converted.
static char *key_text(JSContext *ctx, JSValueConst obj, int32_t key) {
  return value_text(ctx, kx_js_key_get(ctx, obj, key));
}

static JSValue xhr_open(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  if (argc < 2 || !JS_IsObject(this_val)) return JS_UNDEFINED;
  JSValue method = JS_ToString(ctx, argv[0]);
  if (JS_IsException(method)) kx_js_clear_exception(ctx);
  else kx_js_key_set(ctx, this_val, KX_JS_KEY_METHOD, method);
  JSValue url = JS_ToString(ctx, argv[1]);
  if (JS_IsException(url)) kx_js_clear_exception(ctx);
  else kx_js_key_set(ctx, this_val, KX_JS_KEY_URL, url);
  kx_js_key_set(ctx, this_val, KX_JS_KEY_REQUEST_HEADERS, JS_NewArray(ctx));
  // The async argument, when given, is taken as a boolean (undefined too).
  kx_js_key_set(ctx, this_val, KX_JS_KEY_SYNC, JS_NewBool(ctx, argc >= 3 && !JS_ToBool(ctx, argv[2])));
  kx_js_key_set(ctx, this_val, KX_JS_KEY_XHR_SENT, JS_FALSE);
  JS_SetPropertyStr(ctx, this_val, "readyState", JS_NewInt32(ctx, 1));
  return JS_UNDEFINED;
}

static JSValue xhr_get_with_credentials(JSContext *ctx, JSValueConst this_val, int argc,
                                        JSValueConst *argv) {
  (void)argc, (void)argv;
  return JS_NewBool(ctx, JS_IsObject(this_val) &&
                             kx_js_key_truthy(ctx, this_val, KX_JS_KEY_XHR_CREDENTIALS));
}

// withCredentials may change only before the request is sent: once it was
// (or while it is on its way, or when it completed), the mode it went with
// stays, and the change throws InvalidStateError.
static JSValue xhr_set_with_credentials(JSContext *ctx, JSValueConst this_val, int argc,
                                        JSValueConst *argv) {
  if (!JS_IsObject(this_val)) return JS_UNDEFINED;
  JSValue state_v = JS_GetPropertyStr(ctx, this_val, "readyState");
  int32_t state = 0;
  if (JS_ToInt32(ctx, &state, state_v) < 0) kx_js_clear_exception(ctx);
  JS_FreeValue(ctx, state_v);
  if ((state != 0 && state != 1) || kx_js_key_truthy(ctx, this_val, KX_JS_KEY_XHR_SENT))
    return JS_Throw(ctx, js_dom_exception(ctx, "InvalidStateError",
                                          "withCredentials cannot change once the request was sent"));
  kx_js_key_set(ctx, this_val, KX_JS_KEY_XHR_CREDENTIALS,
                JS_NewBool(ctx, argc >= 1 && JS_ToBool(ctx, argv[0]) > 0));
  return JS_UNDEFINED;
}

static JSValue xhr_set_request_header(JSContext *ctx, JSValueConst this_val, int argc,
                                      JSValueConst *argv) {
  if (argc < 2 || !JS_IsObject(this_val)) return JS_UNDEFINED;
  const char *name = JS_ToCString(ctx, argv[0]);
  const char *value = name ? JS_ToCString(ctx, argv[1]) : NULL;
  if (name && value && js_header_name_is_token(name) && !strpbrk(value, "\r\n") &&
      !js_header_name_is_forbidden(name)) {
    JSValue list = kx_js_key_get(ctx, this_val, KX_JS_KEY_REQUEST_HEADERS);
    if (JS_IsArray(list) != 1) {
      JS_FreeValue(ctx, list);
      list = JS_NewArray(ctx);
      kx_js_key_set(ctx, this_val, KX_JS_KEY_REQUEST_HEADERS, JS_DupValue(ctx, list));
    }
    char *line = g_strdup_printf("%s: %s", name, value);
    JSValue len_v = JS_GetPropertyStr(ctx, list, "length");
    uint32_t n = 0;
    JS_ToUint32(ctx, &n, len_v);
    JS_FreeValue(ctx, len_v);
    JS_SetPropertyUint32(ctx, list, n, JS_NewString(ctx, line));
    g_free(line);
    JS_FreeValue(ctx, list);
  }
  if (name) JS_FreeCString(ctx, name);
  if (value) JS_FreeCString(ctx, value);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  return JS_UNDEFINED;
}

static JSValue xhr_get_response_header(JSContext *ctx, JSValueConst this_val, int argc,
                                       JSValueConst *argv) {
  if (argc < 1 || !JS_IsObject(this_val)) return JS_NULL;
  const char *name = JS_ToCString(ctx, argv[0]);
  char *block = name ? key_text(ctx, this_val, KX_JS_KEY_RESPONSE_HEADERS) : NULL;
  JSValue result = JS_NULL;
  if (name && block) {
    size_t name_len = strlen(name);
    char **lines = g_strsplit(block, "\r\n", -1);
    for (char **l = lines; *l; l++) {
      const char *colon = strchr(*l, ':');
      if (!colon || (size_t)(colon - *l) != name_len ||
          g_ascii_strncasecmp(*l, name, name_len) != 0)
        continue;
      char *value = g_strdup(colon + 1);
      result = JS_NewString(ctx, g_strstrip(value));
      g_free(value);
      break;
    }
    g_strfreev(lines);
  }
  if (name) JS_FreeCString(ctx, name);
  else kx_js_clear_exception(ctx);
  g_free(block);
  return result;
}

static JSValue xhr_get_all_response_headers(JSContext *ctx, JSValueConst this_val, int argc,
                                            JSValueConst *argv) {
  (void)argc, (void)argv;
  JSValue v = kx_js_key_get(ctx, this_val, KX_JS_KEY_RESPONSE_HEADERS);
  if (JS_IsString(v)) return v;
  JS_FreeValue(ctx, v);
  return JS_NewString(ctx, "");
}

static JSValue xhr_abort(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)argc, (void)argv;
  if (!JS_IsObject(this_val)) return JS_UNDEFINED;
  kx_js_key_set(ctx, this_val, KX_JS_KEY_ABORTED, JS_TRUE);
  JS_SetPropertyStr(ctx, this_val, "readyState", JS_NewInt32(ctx, 4));
  JS_SetPropertyStr(ctx, this_val, "status", JS_NewInt32(ctx, 0));
  kx_target_fire_event(ctx, this_val, "readystatechange");
  kx_target_fire_event(ctx, this_val, "abort");
  kx_target_fire_event(ctx, this_val, "loadend");
  return JS_UNDEFINED;
}

// ---------------------------------------------------------------------------
// Completion
// ---------------------------------------------------------------------------

// The body parsed by the page's DOMParser: as XML when the content type
// `ct` names XML or SVG, else as HTML; null when that fails.
static JSValue parse_document(JSContext *ctx, const char *ct, const char *bytes, size_t length) {
  const char *mime = ct && (strstr(ct, "xml") || strstr(ct, "svg")) ? "application/xml" : "text/html";
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue ctor = JS_GetPropertyStr(ctx, global, "DOMParser");
  JS_FreeValue(ctx, global);
  JSValue out = JS_NULL;
  if (JS_IsConstructor(ctx, ctor)) {
    JSValue parser = JS_CallConstructor(ctx, ctor, 0, NULL);
    JSValue parse = JS_IsObject(parser) ? JS_GetPropertyStr(ctx, parser, "parseFromString")
                                        : JS_UNDEFINED;
    if (JS_IsFunction(ctx, parse)) {
      JSValue args[2] = {js_string_from_bytes(ctx, bytes, length), JS_NewString(ctx, mime)};
      out = JS_Call(ctx, parse, parser, 2, args);
      JS_FreeValue(ctx, args[0]);
      JS_FreeValue(ctx, args[1]);
    }
    JS_FreeValue(ctx, parse);
    JS_FreeValue(ctx, parser);
  }
  JS_FreeValue(ctx, ctor);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  if (JS_IsException(out) || JS_IsUndefined(out)) out = JS_NULL;
  return out;
}

// `response` as `responseType` asks; `type_header` is the response's content
// type when the page may read the response, else NULL.
static JSValue response_value(JSContext *ctx, JSValueConst xhr, const char *type_header,
                              const char *bytes, size_t length) {
  char *type = prop_text(ctx, xhr, "responseType");
  JSValue out;
  if (type && strcmp(type, "json") == 0) {
    out = JS_NULL;
    if (length) {
      char *text = g_strndup(bytes, length);
      out = JS_ParseJSON(ctx, text, length, "<XHR response>");
      g_free(text);
      if (JS_IsException(out)) {
        kx_js_clear_exception(ctx);
        out = JS_NULL;
      }
    }
  } else if (type && strcmp(type, "arraybuffer") == 0) {
    out = JS_NewArrayBufferCopy(ctx, (const uint8_t *)bytes, length);
  } else if (type && strcmp(type, "blob") == 0) {
    out = js_make_blob(ctx, bytes, length, type_header);
  } else if (type && strcmp(type, "document") == 0) {
    out = parse_document(ctx, type_header, bytes, length);
  } else {
    out = js_string_from_bytes(ctx, bytes, length);
  }
  g_free(type);
  return out;
}

// Whether the page may read `response`: its own origin's, or one that
// Access-Control-Allow-Origin opens to it. Any other is a network error.
static int xhr_readable(kx_js *js, const kx_response *response) {
  return kx_response_readable(response, kx_js_current_url(js));
}

// Fills the object from a response the page may read.
static void fill_response(kx_js *js, JSContext *ctx, JSValueConst xhr, const kx_response *response) {
  const char *page = kx_js_current_url(js);
  int64_t status = response->status;
  JS_SetPropertyStr(ctx, xhr, "status", JS_NewInt64(ctx, status));
  JS_SetPropertyStr(ctx, xhr, "statusText", JS_NewString(ctx, js_http_status_text((uint32_t)status)));
  const char *final_url = kx_response_url(response);
  JS_SetPropertyStr(ctx, xhr, "responseURL", JS_NewString(ctx, final_url ? final_url : ""));
  GString *headers = g_string_new(NULL);
  if (response->raw_headers && kx_response_same_origin(response, page)) {
    g_string_append(headers, response->raw_headers);
  } else {
    const char *names[] = {"content-type", "content-disposition", "content-security-policy",
                           "x-frame-options", "access-control-allow-origin"};
    const char *values[] = {response->content_type, response->content_disposition,
                            response->content_security_policy, response->x_frame_options,
                            response->access_control_allow_origin};
    for (int i = 0; i < 5; i++)
      if (values[i] && *values[i]) g_string_append_printf(headers, "%s: %s\r\n", names[i], values[i]);
  }
  kx_js_key_set(ctx, xhr, KX_JS_KEY_RESPONSE_HEADERS,
                JS_NewStringLen(ctx, headers->str, headers->len));
  g_string_free(headers, TRUE);
  const char *bytes = response->body ? (const char *)response->body->data : "";
  size_t length = response->body ? response->body->len : 0;
  JS_SetPropertyStr(ctx, xhr, "responseText", js_string_from_bytes(ctx, bytes, length));
  JS_SetPropertyStr(ctx, xhr, "response",
                    response_value(ctx, xhr, response->content_type, bytes, length));
}

// Fills the object and fires the completion events; frees the response,
// the error and the record.
static void xhr_complete(kx_js_xhr_send *send, kx_response *response, GError *error) {
  kx_js *js = send->js;
  kx_js_entry entry;
  int entered = js && kx_js_entry_begin(js, &entry);
  if (js) g_ptr_array_remove(js->xhr_sends, send);
  if (entered) {
    JSContext *ctx = js->context;
    JSValueConst xhr = send->xhr;
    kx_js_key_set(ctx, xhr, KX_JS_KEY_XHR_SENT, JS_FALSE);
    int failed = !response || error || response->error || !xhr_readable(js, response);
    if (failed)
      JS_SetPropertyStr(ctx, xhr, "status", JS_NewInt32(ctx, 0));
    else
      fill_response(js, ctx, xhr, response);
    JS_SetPropertyStr(ctx, xhr, "readyState", JS_NewInt32(ctx, 4));
    if (!kx_js_key_truthy(ctx, xhr, KX_JS_KEY_ABORTED)) {
      kx_target_fire_event(ctx, xhr, "readystatechange");
      kx_target_fire_event(ctx, xhr, failed ? "error" : "load");
      kx_target_fire_event(ctx, xhr, "loadend");
    }
    if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  }
  if (js) JS_FreeValue(js->context, send->xhr);
  g_free(send);
  kx_response_free(response);
  g_clear_error(&error);
  if (entered) kx_js_entry_end(js, &entry);
}

struct kx_xhr_delivery {
  kx_js_xhr_send *send;
  kx_response *response;
  GError *error;
};

// A completion that arrives while the context pumps the main loop from
// inside a running script waits until that script has returned.
static gboolean xhr_complete_idle(gpointer data) {
  kx_xhr_delivery *d = (kx_xhr_delivery *)data;
  if (d->send->js && d->send->js->in_pump) return G_SOURCE_CONTINUE;
  xhr_complete(d->send, d->response, d->error);
  g_free(d);
  return G_SOURCE_REMOVE;
}

static void xhr_done(GObject *source, GAsyncResult *result, gpointer data) {
  (void)source;
  kx_js_xhr_send *send = (kx_js_xhr_send *)data;
  GError *error = NULL;
  kx_response *response = kx_net_fetch_finish(result, &error);
  if (send->js && send->js->in_pump) {
    kx_xhr_delivery *d = g_new0(kx_xhr_delivery, 1);
    d->send = send;
    d->response = response;
    d->error = error;
    g_idle_add(xhr_complete_idle, d);
    return;
  }
  xhr_complete(send, response, error);
}

// A request the page's policy refuses: it fails like a network error.
static kx_response *refused_response(const char *url) {
  kx_response *response = g_new0(kx_response, 1);
  response->final_url = g_strdup(url);
  response->body = g_byte_array_new();
  response->error = g_strdup("blocked by Content-Security-Policy connect-src");
  return response;
}

// The end of a synchronous request, inside send(): a readable response
// fills the object and fires the completion events before send returns; a
// failure (transport, refusal, a response the page may not read) throws a
// NetworkError. Frees the response and the error.
static JSValue xhr_finish_sync(kx_js *js, JSContext *ctx, JSValueConst xhr, const char *url,
                               kx_response *response, GError *error) {
  int failed = !response || error || response->error || !xhr_readable(js, response);
  char *why = NULL;
  if (failed) {
    why = g_strdup_printf("Failed to load %s: %s", url,
                          response && response->error ? response->error
                          : error                     ? error->message
                          : response                  ? "the response is not readable by this page"
                                                      : "network error");
    JS_SetPropertyStr(ctx, xhr, "status", JS_NewInt32(ctx, 0));
  } else {
    fill_response(js, ctx, xhr, response);
  }
  kx_response_free(response);
  g_clear_error(&error);
  JS_SetPropertyStr(ctx, xhr, "readyState", JS_NewInt32(ctx, 4));
  if (failed) {
    JSValue exception = js_dom_exception(ctx, "NetworkError", why);
    g_free(why);
    return JS_Throw(ctx, exception);
  }
  if (!kx_js_key_truthy(ctx, xhr, KX_JS_KEY_ABORTED)) {
    kx_target_fire_event(ctx, xhr, "readystatechange");
    kx_target_fire_event(ctx, xhr, "load");
    kx_target_fire_event(ctx, xhr, "loadend");
  }
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  return JS_UNDEFINED;
}

static JSValue xhr_send(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_js *js = kx_js_from_context(ctx);
  if (!js || !JS_IsObject(this_val)) return JS_UNDEFINED;
  char *url_text = key_text(ctx, this_val, KX_JS_KEY_URL);
  if (!url_text) return JS_UNDEFINED;
  char *method = key_text(ctx, this_val, KX_JS_KEY_METHOD);
  int post = method && g_ascii_strcasecmp(method, "POST") == 0;
  // Every method but GET and HEAD carries the body it is given.
  int with_body = method && g_ascii_strcasecmp(method, "GET") != 0 &&
                  g_ascii_strcasecmp(method, "HEAD") != 0;
  int sync = kx_js_key_truthy(ctx, this_val, KX_JS_KEY_SYNC);
  char *body = NULL, *body_type = NULL;
  size_t body_length = 0;
  if (with_body && argc >= 1 && !JS_IsUndefined(argv[0]) && !JS_IsNull(argv[0]))
    body = js_request_body_of(ctx, argv[0], &body_length, &body_type, NULL);

  const char *base = kx_js_current_url(js);
  char *url = *base ? kx_url_resolve(base, url_text) : NULL;
  if (!url) url = g_strdup(url_text);

  GPtrArray *lines = g_ptr_array_new_with_free_func(g_free);
  int has_content_type = 0;
  JSValue list = kx_js_key_get(ctx, this_val, KX_JS_KEY_REQUEST_HEADERS);
  if (JS_IsArray(list) == 1) {
    JSValue len_v = JS_GetPropertyStr(ctx, list, "length");
    uint32_t n = 0;
    JS_ToUint32(ctx, &n, len_v);
    JS_FreeValue(ctx, len_v);
    for (uint32_t i = 0; i < n && i < 1000; i++) {
      JSValue item = JS_GetPropertyUint32(ctx, list, i);
      const char *line = JS_IsException(item) ? NULL : JS_ToCString(ctx, item);
      if (line) {
        if (g_ascii_strncasecmp(line, "Content-Type:", 13) == 0) has_content_type = 1;
        g_ptr_array_add(lines, g_strdup(line));
        JS_FreeCString(ctx, line);
      }
      JS_FreeValue(ctx, item);
      if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
    }
  }
  JS_FreeValue(ctx, list);
  // The header marks the page's own requests: another origin would take
  // it for proof that no other site sent the request, which a page could
  // then forge without asking.
  if (kx_url_same_origin(base, url))
    g_ptr_array_add(lines, g_strdup("X-Requested-With: XMLHttpRequest"));
  g_ptr_array_add(lines, NULL);
  // A page's own Content-Type line is the one sent.
  const char *content_type = NULL;
  if (!has_content_type && (post || body))
    content_type = body_type ? body_type : "application/x-www-form-urlencoded";
  kx_request request = {};
  request.initiator = *base ? base : NULL;
  request.mode = KX_REQUEST_CORS;
  // withCredentials: cookies and HTTP authentication go to other origins
  // too (and their answer must agree to that); without it only to the
  // page's own.
  request.credentials = kx_js_key_truthy(ctx, this_val, KX_JS_KEY_XHR_CREDENTIALS)
                            ? KX_CREDENTIALS_INCLUDE
                            : KX_CREDENTIALS_SAME_ORIGIN;
  request.method = post ? "POST" : method && *method ? method : "GET";
  request.body = body;
  request.body_length = body_length;
  request.content_type = content_type;
  int allowed = js_connect_allowed(js, url, base);

  JSValue result = JS_UNDEFINED;
  kx_js_key_set(ctx, this_val, KX_JS_KEY_XHR_SENT, JS_NewBool(ctx, !sync));
  if (sync) {
    GError *error = NULL;
    kx_response *response =
        allowed ? kx_net_request_blocking(url, &request, (const char *const *)lines->pdata, NULL,
                                          &error)
                : refused_response(url);
    result = xhr_finish_sync(js, ctx, this_val, url, response, error);
  } else {
    kx_js_xhr_send *send = g_new0(kx_js_xhr_send, 1);
    send->js = js;
    send->xhr = JS_DupValue(ctx, this_val);
    if (!js->xhr_sends) js->xhr_sends = g_ptr_array_new();
    g_ptr_array_add(js->xhr_sends, send);
    if (allowed) {
      kx_net_request_async(url, &request, (const char *const *)lines->pdata, NULL, xhr_done,
                           send);
    } else {
      // Refused, it completes from the main loop as any request does.
      kx_xhr_delivery *d = g_new0(kx_xhr_delivery, 1);
      d->send = send;
      d->response = refused_response(url);
      g_idle_add(xhr_complete_idle, d);
    }
  }
  g_ptr_array_free(lines, TRUE);
  g_free(url);
  g_free(url_text);
  g_free(method);
  g_free(body);
  g_free(body_type);
  return result;
}

static JSValue kx_window_xhr_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                                  JSValueConst *argv) {
  (void)new_target, (void)argc, (void)argv;
  JSValue x = JS_NewObject(ctx);
  if (JS_IsException(x)) return x;
  JS_SetPropertyStr(ctx, x, "readyState", JS_NewInt32(ctx, 0));
  JS_SetPropertyStr(ctx, x, "status", JS_NewInt32(ctx, 0));
  JS_SetPropertyStr(ctx, x, "responseText", JS_NewString(ctx, ""));
  JS_SetPropertyStr(ctx, x, "response", JS_NewString(ctx, ""));
  JS_SetPropertyStr(ctx, x, "responseType", JS_NewString(ctx, ""));
  JSAtom with_credentials = JS_NewAtom(ctx, "withCredentials");
  JS_DefinePropertyGetSet(
      ctx, x, with_credentials,
      JS_NewCFunction2(ctx, xhr_get_with_credentials, "get withCredentials", 0, JS_CFUNC_generic, 0),
      JS_NewCFunction2(ctx, xhr_set_with_credentials, "set withCredentials", 1, JS_CFUNC_generic, 0),
      JS_PROP_ENUMERABLE | JS_PROP_CONFIGURABLE);
  JS_FreeAtom(ctx, with_credentials);
  kx_js_key_set(ctx, x, KX_JS_KEY_LISTENERS, JS_NewArray(ctx));
  kx_js_set_fn(ctx, x, "open", xhr_open, 5);
  kx_js_set_fn(ctx, x, "send", xhr_send, 1);
  kx_js_set_fn(ctx, x, "setRequestHeader", xhr_set_request_header, 2);
  kx_js_set_fn(ctx, x, "getResponseHeader", xhr_get_response_header, 1);
  kx_js_set_fn(ctx, x, "getAllResponseHeaders", xhr_get_all_response_headers, 0);
  kx_js_set_fn(ctx, x, "addEventListener", kx_target_addEventListener, 2);
  kx_js_set_fn(ctx, x, "removeEventListener", kx_target_removeEventListener, 2);
  kx_js_set_fn(ctx, x, "dispatchEvent", kx_target_dispatchEvent, 1);
  kx_js_set_fn(ctx, x, "abort", xhr_abort, 0);
  JS_SetPropertyStr(ctx, x, "responseURL", JS_NewString(ctx, ""));
  kx_js_key_set(ctx, x, KX_JS_KEY_RESPONSE_HEADERS, JS_NewString(ctx, ""));
  return x;
}

void js_install_xhr(JSContext *ctx, JSValueConst global) {
  js_webapi_set_ctor(ctx, global, "XMLHttpRequest", kx_window_xhr_ctor, 0);
}
