// Token lists (DOMTokenList): the script view of one space-separated
// attribute of one element (classList, relList, itemType, itemProp,
// itemRef). A list stores only its element's wrapper and the attribute
// name; every operation reads the attribute text again as an ordered set
// of tokens (each token once, in the order of its first occurrence), and
// every change writes the changed set back as a whole new text (the tokens
// joined by single spaces) through the recorded attribute write.
#include <string.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "bindings/bindings_internal.h"

// The opaque record of a token list. The wrapper is held with a counted
// reference (and marked for the cycle collector), so the list never points
// at a freed node: once the node is freed the wrapper is dead and the list
// answers as for an element without the attribute.
struct kx_tlist_target {
  JSValue wrapper;
  const char *attr;  // constant text
};

static int is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The token set of an attribute text: its tokens split at ASCII
// whitespace, each kept once, in the order of its first occurrence.
static std::vector<std::string> token_set(const char *text) {
  std::vector<std::string> out;
  if (!text) return out;
  std::unordered_set<std::string> seen;
  const char *p = text;
  while (*p) {
    while (*p && is_ascii_space(*p)) p++;
    const char *start = p;
    while (*p && !is_ascii_space(*p)) p++;
    if (p == start) continue;
    std::string token(start, (size_t)(p - start));
    if (seen.insert(token).second) out.push_back(std::move(token));
  }
  return out;
}

static int has_token(const char *text, const char *token) {
  std::vector<std::string> set = token_set(text);
  return std::find(set.begin(), set.end(), token) != set.end();
}

// Returns owned (g_free): the set's tokens joined by single spaces, the
// text a change writes back.
static char *serialize(const std::vector<std::string> &set) {
  GString *out = g_string_new(NULL);
  for (const std::string &t : set) {
    if (out->len) g_string_append_c(out, ' ');
    g_string_append_len(out, t.data(), (gssize)t.size());
  }
  return g_string_free(out, FALSE);
}

// Returns owned: the token set of `value` with `token` appended when it is
// not there yet, serialized.
static char *set_add(const char *value, const char *token) {
  std::vector<std::string> set = token_set(value);
  if (std::find(set.begin(), set.end(), token) == set.end()) set.emplace_back(token);
  return serialize(set);
}

// Returns owned: the token set of `value` without `token`, serialized.
static char *set_remove(const char *value, const char *token) {
  std::vector<std::string> set = token_set(value);
  set.erase(std::remove(set.begin(), set.end(), std::string(token)), set.end());
  return serialize(set);
}

// Returns owned: the token set of `value` with the first of `old_token`
// and `new_token` replaced by `new_token` and the other one dropped,
// serialized.
static char *set_replace(const char *value, const char *old_token, const char *new_token) {
  std::vector<std::string> set = token_set(value);
  std::vector<std::string> out;
  int placed = 0;
  for (const std::string &t : set) {
    if (t != old_token && t != new_token) {
      out.push_back(t);
    } else if (!placed) {
      out.emplace_back(new_token);
      placed = 1;
    }
  }
  return serialize(out);
}

static kx_tlist_target *target_of(JSValueConst this_val) {
  return (kx_tlist_target *)JS_GetOpaque(this_val, kx_js_class_id(KX_JS_CLASS_DOM_TOKEN_LIST));
}

// The list's element (borrowed), or NULL when the list has none or its
// element was freed.
static kx_node *list_element(JSValueConst this_val, const char **attr) {
  kx_tlist_target *t = target_of(this_val);
  if (!t) return NULL;
  kx_node *el = kx_element_node(t->wrapper);
  if (!el || el->kind != KX_NODE_ELEMENT) return NULL;
  if (attr) *attr = t->attr;
  return el;
}

static void tlist_finalizer(JSRuntime *rt, JSValueConst value) {
  kx_tlist_target *t = target_of(value);
  if (!t) return;
  JS_FreeValueRT(rt, t->wrapper);
  g_free(t);
}

static void tlist_mark(JSRuntime *rt, JSValueConst value, JS_MarkFunc *mark_func) {
  kx_tlist_target *t = target_of(value);
  if (t) JS_MarkValue(rt, t->wrapper, mark_func);
}

JSValue kx_token_list_new(JSContext *ctx, JSValueConst element, const char *attr) {
  JSValue obj = JS_NewObjectClass(ctx, kx_js_class_id(KX_JS_CLASS_DOM_TOKEN_LIST));
  if (JS_IsException(obj)) return obj;
  kx_tlist_target *t = g_new0(kx_tlist_target, 1);
  t->wrapper = JS_DupValue(ctx, element);
  t->attr = attr;
  JS_SetOpaque(obj, t);
  return obj;
}

// Throws the token error for `token`, or returns 0 when the token is valid.
static int token_error(JSContext *ctx, const char *token) {
  if (!*token) {
    JS_ThrowSyntaxError(ctx, "The token provided must not be empty.");
    return 1;
  }
  for (const char *p = token; *p; p++) {
    if (is_ascii_space(*p)) {
      JS_ThrowTypeError(ctx,
                        "InvalidCharacterError: the token provided contains HTML space "
                        "characters, which are not valid in tokens.");
      return 1;
    }
  }
  return 0;
}

static void write_text(JSContext *ctx, kx_node *el, const char *attr, char *text) {
  kx_attr_write_recorded(kx_js_from_context(ctx), el, attr, text ? text : "");
  g_free(text);
}

static JSValue tlist_contains(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  const char *attr = NULL;
  kx_node *el = list_element(this_val, &attr);
  if (!el || argc < 1) return JS_FALSE;
  const char *token = JS_ToCString(ctx, argv[0]);
  if (!token) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return JS_FALSE;
  }
  int found = has_token(kx_element_get_attr(el, attr), token);
  JS_FreeCString(ctx, token);
  return JS_NewBool(ctx, found);
}

// add and remove: each argument in turn, one write each.
static JSValue tlist_add_remove(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv, int magic) {
  const char *attr = NULL;
  kx_node *el = list_element(this_val, &attr);
  if (!el) return JS_UNDEFINED;
  for (int i = 0; i < argc; i++) {
    const char *token = JS_ToCString(ctx, argv[i]);
    if (!token) return JS_EXCEPTION;
    if (token_error(ctx, token)) {
      JS_FreeCString(ctx, token);
      return JS_EXCEPTION;
    }
    // The element may have been freed by a conversion that ran script.
    el = list_element(this_val, &attr);
    const char *cur = el ? kx_element_get_attr(el, attr) : NULL;
    // Removing from an absent attribute leaves it absent.
    if (el && (cur || !magic))
      write_text(ctx, el, attr, magic ? set_remove(cur, token) : set_add(cur, token));
    JS_FreeCString(ctx, token);
    if (!el) break;
  }
  return JS_UNDEFINED;
}

static JSValue tlist_toggle(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  if (!list_element(this_val, NULL) || argc < 1) return JS_FALSE;
  const char *token = JS_ToCString(ctx, argv[0]);
  if (!token) return JS_EXCEPTION;
  if (token_error(ctx, token)) {
    JS_FreeCString(ctx, token);
    return JS_EXCEPTION;
  }
  const char *attr = NULL;
  kx_node *el = list_element(this_val, &attr);
  if (!el) {
    JS_FreeCString(ctx, token);
    return JS_FALSE;
  }
  const char *cur = kx_element_get_attr(el, attr);
  int present = has_token(cur, token);
  int wanted = !present;
  if (argc > 1 && !JS_IsUndefined(argv[1])) wanted = JS_ToBool(ctx, argv[1]) ? 1 : 0;
  if (wanted != present)
    write_text(ctx, el, attr, wanted ? set_add(cur, token) : set_remove(cur, token));
  JS_FreeCString(ctx, token);
  return JS_NewBool(ctx, wanted);
}

static JSValue tlist_replace(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  if (!list_element(this_val, NULL) || argc < 2) return JS_FALSE;
  const char *old_token = JS_ToCString(ctx, argv[0]);
  if (!old_token) return JS_EXCEPTION;
  const char *new_token = JS_ToCString(ctx, argv[1]);
  if (!new_token) {
    JS_FreeCString(ctx, old_token);
    return JS_EXCEPTION;
  }
  JSValue result = JS_FALSE;
  const char *attr = NULL;
  kx_node *el = NULL;
  if (token_error(ctx, old_token) || token_error(ctx, new_token)) {
    result = JS_EXCEPTION;
  } else if ((el = list_element(this_val, &attr)) != NULL &&
             has_token(kx_element_get_attr(el, attr), old_token)) {
    write_text(ctx, el, attr, set_replace(kx_element_get_attr(el, attr), old_token, new_token));
    result = JS_TRUE;
  }
  JS_FreeCString(ctx, old_token);
  JS_FreeCString(ctx, new_token);
  return result;
}

static JSValue tlist_item(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  const char *attr = NULL;
  kx_node *el = list_element(this_val, &attr);
  if (!el || argc < 1) return JS_NULL;
  int32_t index = 0;
  if (JS_ToInt32(ctx, &index, argv[0]) < 0) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return JS_NULL;
  }
  el = list_element(this_val, &attr);
  if (!el || index < 0) return JS_NULL;
  std::vector<std::string> tokens = token_set(kx_element_get_attr(el, attr));
  if ((size_t)index >= tokens.size()) return JS_NULL;
  return JS_NewStringLen(ctx, tokens[(size_t)index].data(), tokens[(size_t)index].size());
}

static JSValue tokens_array(JSContext *ctx, const std::vector<std::string> &tokens) {
  JSValue arr = JS_NewArray(ctx);
  if (JS_IsException(arr)) return arr;
  for (size_t i = 0; i < tokens.size(); i++)
    JS_SetPropertyUint32(ctx, arr, (uint32_t)i,
                         JS_NewStringLen(ctx, tokens[i].data(), tokens[i].size()));
  return arr;
}

static JSValue tlist_for_each(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  const char *attr = NULL;
  kx_node *el = list_element(this_val, &attr);
  if (!el || argc < 1 || !JS_IsFunction(ctx, argv[0])) return JS_UNDEFINED;
  std::vector<std::string> tokens = token_set(kx_element_get_attr(el, attr));
  JSValueConst self = argc > 1 ? argv[1] : JS_UNDEFINED;
  for (size_t i = 0; i < tokens.size(); i++) {
    JSValue args[3] = {JS_NewStringLen(ctx, tokens[i].data(), tokens[i].size()),
                       JS_NewInt32(ctx, (int32_t)i), JS_DupValue(ctx, this_val)};
    JSValue r = JS_Call(ctx, argv[0], self, 3, (JSValueConst *)args);
    if (JS_IsException(r)) JS_FreeValue(ctx, JS_GetException(ctx));
    JS_FreeValue(ctx, r);
    for (JSValue &a : args) JS_FreeValue(ctx, a);
  }
  return JS_UNDEFINED;
}

// values, keys, entries: the array method of the same name over a new
// array of the tokens.
static JSValue tlist_iterate(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv,
                             int magic) {
  (void)argc, (void)argv;
  static const char *const names[] = {"values", "keys", "entries"};
  const char *attr = NULL;
  kx_node *el = list_element(this_val, &attr);
  std::vector<std::string> tokens;
  if (el) tokens = token_set(kx_element_get_attr(el, attr));
  JSValue arr = tokens_array(ctx, tokens);
  if (JS_IsException(arr)) return arr;
  JSValue fn = JS_GetPropertyStr(ctx, arr, names[magic]);
  JSValue r = JS_IsFunction(ctx, fn) ? JS_Call(ctx, fn, arr, 0, NULL) : JS_NULL;
  JS_FreeValue(ctx, fn);
  JS_FreeValue(ctx, arr);
  if (JS_IsException(r)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return JS_NULL;
  }
  return r;
}

static JSValue tlist_supports(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)ctx, (void)this_val, (void)argc, (void)argv;
  return JS_TRUE;
}

static JSValue tlist_value_get(JSContext *ctx, JSValueConst this_val) {
  const char *attr = NULL;
  kx_node *el = list_element(this_val, &attr);
  const char *v = el ? kx_element_get_attr(el, attr) : NULL;
  return JS_NewString(ctx, v ? v : "");
}

static JSValue tlist_to_string(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)argc, (void)argv;
  return tlist_value_get(ctx, this_val);
}

static JSValue tlist_length(JSContext *ctx, JSValueConst this_val) {
  const char *attr = NULL;
  kx_node *el = list_element(this_val, &attr);
  if (!el) return JS_NewInt32(ctx, 0);
  return JS_NewInt32(ctx, (int32_t)token_set(kx_element_get_attr(el, attr)).size());
}

static JSValue tlist_value_set(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  if (!list_element(this_val, NULL)) return JS_UNDEFINED;
  const char *text = JS_ToCString(ctx, value);
  if (!text) JS_FreeValue(ctx, JS_GetException(ctx));
  const char *attr = NULL;
  kx_node *el = list_element(this_val, &attr);
  if (el) kx_attr_write_recorded(kx_js_from_context(ctx), el, attr, text ? text : "");
  if (text) JS_FreeCString(ctx, text);
  return JS_UNDEFINED;
}

static const kx_member kx_tlist_proto_funcs[] = {
    KX_DEF_METHOD("contains", 1, tlist_contains),
    KX_DEF_METHOD_MAGIC("add", 1, tlist_add_remove, 0),
    KX_DEF_METHOD_MAGIC("remove", 1, tlist_add_remove, 1),
    KX_DEF_METHOD("toggle", 1, tlist_toggle),
    KX_DEF_METHOD("replace", 2, tlist_replace),
    KX_DEF_METHOD("item", 1, tlist_item),
    KX_DEF_METHOD("forEach", 1, tlist_for_each),
    KX_DEF_METHOD_MAGIC("values", 0, tlist_iterate, 0),
    KX_DEF_METHOD_MAGIC("keys", 0, tlist_iterate, 1),
    KX_DEF_METHOD_MAGIC("entries", 0, tlist_iterate, 2),
    KX_DEF_METHOD("supports", 1, tlist_supports),
    KX_DEF_METHOD("toString", 0, tlist_to_string),
    KX_DEF_GETTER("length", tlist_length),
    KX_DEF_ACCESSOR("value", tlist_value_get, tlist_value_set),
};

const kx_interface kx_tlist_interface =
    KX_INTERFACE("DOMTokenList", KX_ON_OBJECT, kx_tlist_proto_funcs);

// The iterator walks the live list: item(i) while i is below length.
static const char k_tlist_iter_script[] = R"JS((function (proto) {
  proto[Symbol.iterator] = function () {
    var list = this, i = 0;
    return {
      next: function () {
        return i < list.length ? {value: list.item(i++), done: false}
                               : {value: undefined, done: true};
      },
      [Symbol.iterator]: function () { return this; }
    };
  };
}))JS";

void kx_token_list_define(void) {
  JSClassDef def = {};
  def.finalizer = tlist_finalizer;
  def.gc_mark = tlist_mark;
  kx_js_class_define(KX_JS_CLASS_DOM_TOKEN_LIST, &def);
}

void kx_token_list_install(JSContext *ctx) {
  JSValue proto = JS_NewObject(ctx);
  if (JS_IsException(proto)) return;
  kx_interface_install(ctx, proto, &kx_tlist_interface);
  JSValue fn = JS_Eval(ctx, k_tlist_iter_script, sizeof k_tlist_iter_script - 1, "<tlist-iter>",
                       JS_EVAL_TYPE_GLOBAL);
  if (JS_IsFunction(ctx, fn)) {
    JSValue r = JS_Call(ctx, fn, JS_UNDEFINED, 1, (JSValueConst *)&proto);
    if (JS_IsException(r)) JS_FreeValue(ctx, JS_GetException(ctx));
    JS_FreeValue(ctx, r);
  } else if (JS_IsException(fn)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
  }
  JS_FreeValue(ctx, fn);
  JS_SetClassProto(ctx, kx_js_class_id(KX_JS_CLASS_DOM_TOKEN_LIST), proto);
}

// classList, relList, itemType, itemProp, itemRef: a new list on every read.
static JSValue element_token_list(JSContext *ctx, JSValueConst this_val, int magic) {
  static const char *const attrs[] = {"class", "rel", "itemtype", "itemprop", "itemref"};
  kx_node *el = kx_element_node(this_val);
  if (!el || el->kind != KX_NODE_ELEMENT) return JS_NULL;
  return kx_token_list_new(ctx, this_val, attrs[magic]);
}

JSValue kx_elem_class_list(JSContext *ctx, JSValueConst this_val) {
  return element_token_list(ctx, this_val, 0);
}
JSValue kx_elem_rel_list(JSContext *ctx, JSValueConst this_val) {
  return element_token_list(ctx, this_val, 1);
}
JSValue kx_elem_item_type(JSContext *ctx, JSValueConst this_val) {
  return element_token_list(ctx, this_val, 2);
}
JSValue kx_elem_item_prop(JSContext *ctx, JSValueConst this_val) {
  return element_token_list(ctx, this_val, 3);
}
JSValue kx_elem_item_ref(JSContext *ctx, JSValueConst this_val) {
  return element_token_list(ctx, this_val, 4);
}

// ---------------------------------------------------------------------------
// Interface table
// ---------------------------------------------------------------------------

static const kx_member k_tokens_members[] = {
    KX_DEF_GETTER("classList", kx_elem_class_list),
    KX_DEF_GETTER("relList", kx_elem_rel_list),
    KX_DEF_GETTER("itemType", kx_elem_item_type),
    KX_DEF_GETTER("itemProp", kx_elem_item_prop),
    KX_DEF_GETTER("itemRef", kx_elem_item_ref),
};

const kx_interface kx_element_tokens_interface =
    KX_INTERFACE("Element (token lists)", KX_ON_ELEMENT, k_tokens_members);
