// The `location` object: a plain object without state of its own whose
// members read the context's document URL at each call. Navigations leave
// through the script host's navigation filter; a new fragment is a
// same-document navigation handled here.
#include <string.h>

#include "bindings/interfaces.h"
#include "bindings/kx_bindings.h"
#include "script/context_record.h"
#include "url/kx_url.h"

namespace {

// Returns a pointer borrowed from the context record, good only until document_url is replaced, as
// location_set_hash does. Without a context or URL it is "", so callers can scan it without a null
// test.
const char *document_url(JSContext *ctx) {
  kx_js *js = kx_js_from_context(ctx);
  return js && js->document_url ? js->document_url : "";
}

JSValue location_href(JSContext *ctx, JSValueConst this_val) {
  (void)this_val;
  return JS_NewString(ctx, document_url(ctx));
}

JSValue location_to_string(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)argc;
  (void)argv;
  return location_href(ctx, this_val);
}

// The named part of the document URL; "" when the URL does not parse.
JSValue location_part(JSContext *ctx, JSValueConst this_val, int magic) {
  (void)this_val;
  // The part strings belong to `parts`, so the script string is made before `parts` is freed.
  kx_url_parts *parts = kx_url_parts_new(document_url(ctx));
  const char *value = "";
  if (parts) {
    switch (magic) {
      case 0: value = parts->protocol; break;
      case 1: value = parts->host; break;
      case 2: value = parts->hostname; break;
      case 3: value = parts->port; break;
      case 4: value = parts->pathname; break;
      case 5: value = parts->search; break;
      case 6: value = parts->hash; break;
      case 7: value = parts->origin; break;
      default: break;
    }
  }
  if (!value) value = "";
  // An empty path reads as "/", and so does the path of a URL that does not parse: pathname is the
  // one part that is never "".
  if (magic == 4 && !*value) value = "/";
  JSValue out = JS_NewString(ctx, value);
  kx_url_parts_free(parts);
  return out;
}

void navigate_to(JSContext *ctx, JSValueConst value) {
  kx_js *js = kx_js_from_context(ctx);
  // Without a navigation callback the value is not even converted, so a page's toString does not
  // run.
  if (!js || !js->navigate_cb) return;
  const char *text = JS_ToCString(ctx, value);
  if (!text) {
    // A conversion that throws is swallowed: assigning href or calling assign then does nothing,
    // and the page sees no exception.
    JS_FreeValue(ctx, JS_GetException(ctx));
    return;
  }
  char *copy = g_strdup(text);
  JS_FreeCString(ctx, text);
  kx_js_request_navigation(js, copy, 0);
  g_free(copy);
}

JSValue location_set_href(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  (void)this_val;
  navigate_to(ctx, value);
  return JS_UNDEFINED;
}

// assign and replace.
JSValue location_assign(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  if (argc >= 1) navigate_to(ctx, argv[0]);
  return JS_UNDEFINED;
}

JSValue location_reload(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  (void)argc;
  (void)argv;
  kx_js *js = kx_js_from_context(ctx);
  if (js) {
    // The URL is passed as a copy, so the request does not depend on js->document_url staying in
    // place while it runs.
    char *url = g_strdup(document_url(ctx));
    kx_js_request_navigation(js, url, 1);
    g_free(url);
  }
  return JS_UNDEFINED;
}

JSValue location_get_hash(JSContext *ctx, JSValueConst this_val) {
  return location_part(ctx, this_val, 6);
}

// A new fragment: the document URL changes in place, the shell is told of
// the same-document navigation, and "hashchange" fires.
JSValue location_set_hash(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  (void)this_val;
  kx_js *js = kx_js_from_context(ctx);
  if (!js) return JS_UNDEFINED;
  // Converted before the current URL is read: a page's toString may itself set the hash, which
  // frees the string document_url points to.
  const char *text = JS_ToCString(ctx, value);
  if (!text) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return JS_UNDEFINED;
  }
  const char *current = document_url(ctx);
  const char *mark = strchr(current, '#');
  // With the URL "p#a" and the value "#b", base is "p" and next is "p#b". The value "" or "#"
  // gives "p", with no mark left. Only one leading "#" is dropped, so "##x" keeps "#x" as its
  // fragment.
  char *base = mark ? g_strndup(current, (gsize)(mark - current)) : g_strdup(current);
  const char *fragment = text[0] == '#' ? text + 1 : text;
  char *next = *fragment ? g_strconcat(base, "#", fragment, NULL) : g_strdup(base);
  JS_FreeCString(ctx, text);
  g_free(base);
  // Setting the fragment that is already there ends here: no callback and no event.
  if (strcmp(next, current) == 0) {
    g_free(next);
    return JS_UNDEFINED;
  }
  // The old string is kept until the event has been dispatched, because hashchange reports it. The
  // new URL is stored first, so the shell and the listeners already read it from the context.
  char *old = js->document_url;
  js->document_url = next;
  if (js->soft_nav_cb) js->soft_nav_cb(next, 0, js->soft_nav_ud);
  kx_js_dispatch_hashchange(js, old ? old : "", next);
  g_free(old);
  return JS_UNDEFINED;
}

}  // namespace

// The last number of a MAGIC row picks the case in location_part and must match it. Number 6, the
// hash, is passed by location_get_hash instead, since hash also has a setter.
static const kx_member kx_location_funcs[] = {
    KX_DEF_ACCESSOR("href", location_href, location_set_href),
    KX_DEF_ACCESSOR_MAGIC("protocol", location_part, NULL, 0),
    KX_DEF_ACCESSOR_MAGIC("host", location_part, NULL, 1),
    KX_DEF_ACCESSOR_MAGIC("hostname", location_part, NULL, 2),
    KX_DEF_ACCESSOR_MAGIC("port", location_part, NULL, 3),
    KX_DEF_ACCESSOR_MAGIC("pathname", location_part, NULL, 4),
    KX_DEF_ACCESSOR_MAGIC("search", location_part, NULL, 5),
    KX_DEF_ACCESSOR("hash", location_get_hash, location_set_hash),
    KX_DEF_ACCESSOR_MAGIC("origin", location_part, NULL, 7),
    KX_DEF_METHOD("assign", 1, location_assign),
    KX_DEF_METHOD("reload", 0, location_reload),
    KX_DEF_METHOD("replace", 1, location_assign),
    KX_DEF_METHOD("toString", 0, location_to_string),
};

const kx_interface kx_location_interface =
    KX_INTERFACE("Location", KX_ON_OBJECT, kx_location_funcs);

// The object holds no URL, so it need not be rebuilt when the document URL changes.
JSValue kx_location_new(JSContext *ctx) {
  JSValue location = JS_NewObject(ctx);
  if (JS_IsException(location)) return location;
  kx_interface_install(ctx, location, &kx_location_interface);
  return location;
}
