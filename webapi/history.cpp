// The page's history object: pushState and replaceState keep a state value
// in the context, may move the document URL within its origin (a page of
// another scheme only to its same-document URLs), and tell
// the shell through the soft-navigation callback; state and length read
// them back. Traversal from script does nothing.
#include <string.h>

#include "url/kx_url.h"
#include "webapi/webapi_internal.h"


static JSValue fn_noop(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)ctx, (void)this_val, (void)argc, (void)argv;
  return JS_UNDEFINED;
}

// ---------------------------------------------------------------------------
// history
// ---------------------------------------------------------------------------

static int same_text(const char *a, const char *b) {
  return g_strcmp0(a ? a : "", b ? b : "") == 0;
}

// 1 when the document may move from `document_url` to `url`. An http(s)
// page stays within its origin. A page of another scheme has no origin to
// keep, so only its same-document URLs are allowed: the same scheme,
// user, host, port and path, and (files alone) any query, any fragment.
// A file page may so repeat its own address or change its query or
// fragment, never reach another file.
static int history_url_allowed(const char *document_url, const char *url) {
  char *a = kx_url_origin_from(document_url), *b = kx_url_origin_from(url);
  int allowed = a && b && *a && *b && kx_url_same_origin(a, b);
  int http = (a && *a) || (b && *b);
  g_free(a);
  g_free(b);
  if (allowed || http) return allowed;
  kx_url_parts *from = kx_url_parts_new(document_url), *to = kx_url_parts_new(url);
  allowed = from && to && same_text(from->protocol, to->protocol) &&
            same_text(from->username, to->username) && same_text(from->password, to->password) &&
            same_text(from->host, to->host) && same_text(from->port, to->port) &&
            same_text(from->pathname, to->pathname) &&
            (same_text(from->protocol, "file:") || same_text(from->search, to->search));
  kx_url_parts_free(from);
  kx_url_parts_free(to);
  return allowed;
}

// pushState (replace 0) and replaceState (replace 1) with the arguments
// (state, title, url). The title is ignored.
static JSValue history_change(JSContext *ctx, int argc, JSValueConst *argv, int replace) {
  kx_js *js = kx_js_from_context(ctx);
  if (!js) return JS_UNDEFINED;
  char *url = NULL;
  if (argc > 2 && !JS_IsUndefined(argv[2]) && !JS_IsNull(argv[2])) {
    const char *text = JS_ToCString(ctx, argv[2]);
    if (!text) {
      // A URL that cannot be converted keeps the current one.
      JS_FreeValue(ctx, JS_GetException(ctx));
    } else if (*text) {
      const char *base = js->document_url ? js->document_url : "";
      url = *base ? kx_url_resolve(base, text) : g_strdup(text);
      if (url && !history_url_allowed(base, url)) {
        JS_FreeCString(ctx, text);
        g_free(url);
        return JS_ThrowTypeError(ctx, "history.%sState: URL must be same-origin as the document",
                                 replace ? "replace" : "push");
      }
    }
    if (text) JS_FreeCString(ctx, text);
  }
  JS_FreeValue(ctx, js->webapi->history_state);
  js->webapi->history_state = argc > 0 ? JS_DupValue(ctx, argv[0]) : JS_NULL;
  if (url) {
    g_free(js->document_url);
    js->document_url = url;
  }
  if (!replace) js->webapi->history_length++;
  const char *current = js->document_url ? js->document_url : "";
  if (js->soft_nav_cb) js->soft_nav_cb(current, replace, js->soft_nav_ud);
  return JS_UNDEFINED;
}

static JSValue history_push_state(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  return history_change(ctx, argc, argv, 0);
}

static JSValue history_replace_state(JSContext *ctx, JSValueConst this_val, int argc,
                                     JSValueConst *argv) {
  (void)this_val;
  return history_change(ctx, argc, argv, 1);
}

static JSValue history_get_state(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  kx_js *js = kx_js_from_context(ctx);
  return js ? JS_DupValue(ctx, js->webapi->history_state) : JS_NULL;
}

static JSValue history_get_length(JSContext *ctx, JSValueConst this_val, int argc,
                                  JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  kx_js *js = kx_js_from_context(ctx);
  return JS_NewUint32(ctx, js ? js->webapi->history_length : 1);
}

static void define_getter(JSContext *ctx, JSValueConst obj, const char *name, JSCFunction *fn) {
  JSAtom atom = JS_NewAtom(ctx, name);
  JS_DefinePropertyGetSet(ctx, obj, atom, JS_NewCFunction(ctx, fn, name, 0), JS_UNDEFINED,
                          JS_PROP_CONFIGURABLE | JS_PROP_ENUMERABLE);
  JS_FreeAtom(ctx, atom);
}

void js_install_history(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  JSValue history = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, history, "scrollRestoration", JS_NewString(ctx, "auto"));
  kx_js_set_fn(ctx, history, "pushState", history_push_state, 3);
  kx_js_set_fn(ctx, history, "replaceState", history_replace_state, 3);
  kx_js_set_fn(ctx, history, "back", fn_noop, 0);
  kx_js_set_fn(ctx, history, "forward", fn_noop, 0);
  kx_js_set_fn(ctx, history, "go", fn_noop, 0);
  define_getter(ctx, history, "state", history_get_state);
  define_getter(ctx, history, "length", history_get_length);
  JS_SetPropertyStr(ctx, global, "history", history);
}

void js_history_teardown(kx_js *js) {
  JS_FreeValue(js->context, js->webapi->history_state);
  js->webapi->history_state = JS_NULL;
}
