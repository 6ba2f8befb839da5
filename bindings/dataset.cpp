// element.dataset: the "DOMStringMap" engine class, a live view of an
// element's data- attributes. Its properties are the attributes themselves:
// every read looks them up again, every write and delete goes through the
// recorded attribute write, so mutation records, restyles and the
// custom-element attribute reaction follow as for any attribute change.
//
// Names convert the way HTML defines: the attribute data-foo-bar is the
// property fooBar (a hyphen followed by a lower-case ASCII letter becomes
// that letter in upper case; other hyphens stay); the property fooBar is
// the attribute data-foo-bar (every upper-case ASCII letter becomes a hyphen
// and the letter in lower case). Attribute names with an upper-case ASCII
// letter after "data-" have no property.
#include <string.h>

#include <string>

#include "bindings/bindings_internal.h"

// The opaque record: the element's wrapper with a counted reference (marked
// for the cycle collector), so the map never points at a freed node; once
// the node is freed the map is empty and ignores writes.
struct kx_dataset_target {
  JSValue wrapper;
};

static kx_dataset_target *target_of(JSValueConst obj) {
  return (kx_dataset_target *)JS_GetOpaque(obj, kx_js_class_id(KX_JS_CLASS_DOM_STRING_MAP));
}

static kx_node *map_element(JSValueConst obj) {
  kx_dataset_target *t = target_of(obj);
  kx_node *el = t ? kx_element_node(t->wrapper) : NULL;
  return el && el->kind == KX_NODE_ELEMENT ? el : NULL;
}

// The property name of attribute `name`, or 0 when it has none (not a
// data- attribute, or an upper-case letter in it).
static int property_of_attr(const char *name, std::string *out) {
  if (strncmp(name, "data-", 5) != 0) return 0;
  out->clear();
  for (const char *p = name + 5; *p; p++) {
    if (g_ascii_isupper(*p)) return 0;
    if (*p == '-' && g_ascii_islower(p[1])) {
      out->push_back(g_ascii_toupper(*++p));
      continue;
    }
    out->push_back(*p);
  }
  return 1;
}

// A hyphen followed by a lower-case ASCII letter: no attribute maps to
// such a property name.
static int has_dash_lower(const char *name) {
  for (const char *p = name; *p; p++)
    if (*p == '-' && g_ascii_islower(p[1])) return 1;
  return 0;
}

static std::string attr_of_property(const char *name) {
  std::string out = "data-";
  for (const char *p = name; *p; p++) {
    if (g_ascii_isupper(*p)) {
      out.push_back('-');
      out.push_back(g_ascii_tolower(*p));
    } else {
      out.push_back(*p);
    }
  }
  return out;
}

// The first attribute whose property name is `prop`.
static const kx_attr *find_property(const kx_node *el, const char *prop) {
  std::string key;
  for (const kx_attr *a = el->attrs; a; a = a->next)
    if (property_of_attr(a->name, &key) && key == prop) return a;
  return NULL;
}

// The atom's text, or NULL for a symbol (symbols are never attributes).
static const char *atom_name(JSContext *ctx, JSAtom atom) {
  JSValue v = JS_AtomToValue(ctx, atom);
  int symbol = JS_IsSymbol(v);
  JS_FreeValue(ctx, v);
  if (symbol) return NULL;
  const char *name = JS_AtomToCString(ctx, atom);
  if (!name) JS_FreeValue(ctx, JS_GetException(ctx));
  return name;
}

static int map_get_own_property(JSContext *ctx, JSPropertyDescriptor *desc, JSValueConst obj,
                                JSAtom prop) {
  kx_node *el = map_element(obj);
  if (!el) return 0;
  const char *name = atom_name(ctx, prop);
  if (!name) return 0;
  const kx_attr *a = find_property(el, name);
  JS_FreeCString(ctx, name);
  if (!a) return 0;
  if (desc) {
    desc->flags = JS_PROP_WRITABLE | JS_PROP_ENUMERABLE | JS_PROP_CONFIGURABLE;
    desc->value = JS_NewString(ctx, a->value ? a->value : "");
    desc->getter = JS_UNDEFINED;
    desc->setter = JS_UNDEFINED;
  }
  return 1;
}

static int map_get_own_property_names(JSContext *ctx, JSPropertyEnum **ptab, uint32_t *plen,
                                      JSValueConst obj) {
  *ptab = NULL;
  *plen = 0;
  kx_node *el = map_element(obj);
  uint32_t count = 0;
  std::string key;
  for (const kx_attr *a = el ? el->attrs : NULL; a; a = a->next)
    if (property_of_attr(a->name, &key)) count++;
  if (!count) return 0;
  JSPropertyEnum *tab = (JSPropertyEnum *)js_malloc(ctx, sizeof(JSPropertyEnum) * count);
  if (!tab) return -1;
  uint32_t n = 0;
  for (const kx_attr *a = el->attrs; a && n < count; a = a->next) {
    if (!property_of_attr(a->name, &key)) continue;
    tab[n].is_enumerable = true;
    tab[n].atom = JS_NewAtomLen(ctx, key.data(), key.size());
    n++;
  }
  *ptab = tab;
  *plen = n;
  return 0;
}

// Writes `value` to the attribute of property `name`; -1 with a thrown
// DOMException for a name no attribute can have.
static int map_write(JSContext *ctx, JSValueConst obj, const char *name, JSValueConst value) {
  if (has_dash_lower(name)) {
    JS_FreeValue(ctx, kx_throw_dom(ctx, "SyntaxError",
                                   "dataset: a hyphen before a lower-case letter"));
    return -1;
  }
  std::string attr = attr_of_property(name);
  if (strpbrk(attr.c_str(), " \t\n\f\r/>=")) {
    JS_FreeValue(ctx, kx_throw_dom(ctx, "InvalidCharacterError",
                                   "dataset: not a valid attribute name"));
    return -1;
  }
  const char *text = JS_ToCString(ctx, value);
  if (!text) return -1;
  // The conversion may have run page code that freed the element.
  kx_node *el = map_element(obj);
  if (el) kx_attr_write_recorded(kx_js_from_context(ctx), el, attr.c_str(), text);
  JS_FreeCString(ctx, text);
  return 1;
}

static int map_set_property(JSContext *ctx, JSValueConst obj, JSAtom atom, JSValueConst value,
                            JSValueConst receiver, int flags) {
  (void)receiver, (void)flags;
  if (!map_element(obj)) return 1;
  const char *name = atom_name(ctx, atom);
  if (!name) return 1;
  int ok = map_write(ctx, obj, name, value);
  JS_FreeCString(ctx, name);
  return ok;
}

static int map_define_own_property(JSContext *ctx, JSValueConst obj, JSAtom atom,
                                   JSValueConst val, JSValueConst getter, JSValueConst setter,
                                   int flags) {
  (void)getter, (void)setter;
  // Only a data value can become an attribute.
  if (!(flags & JS_PROP_HAS_VALUE) || (flags & (JS_PROP_HAS_GET | JS_PROP_HAS_SET))) return 0;
  if (!map_element(obj)) return 1;
  const char *name = atom_name(ctx, atom);
  if (!name) return 0;
  int ok = map_write(ctx, obj, name, val);
  JS_FreeCString(ctx, name);
  return ok;
}

static int map_delete_property(JSContext *ctx, JSValueConst obj, JSAtom atom) {
  kx_node *el = map_element(obj);
  if (!el) return 1;
  const char *name = atom_name(ctx, atom);
  if (!name) return 1;
  if (!has_dash_lower(name)) {
    std::string attr = attr_of_property(name);
    if (kx_element_get_attr(el, attr.c_str()))
      kx_attr_write_recorded(kx_js_from_context(ctx), el, attr.c_str(), NULL);
  }
  JS_FreeCString(ctx, name);
  return 1;
}

static JSClassExoticMethods kx_dataset_exotic = {
    map_get_own_property, map_get_own_property_names, map_delete_property,
    map_define_own_property, NULL, NULL, map_set_property,
};

static void map_finalizer(JSRuntime *rt, JSValueConst value) {
  kx_dataset_target *t = target_of(value);
  if (!t) return;
  JS_FreeValueRT(rt, t->wrapper);
  g_free(t);
}

static void map_mark(JSRuntime *rt, JSValueConst value, JS_MarkFunc *mark_func) {
  kx_dataset_target *t = target_of(value);
  if (t) JS_MarkValue(rt, t->wrapper, mark_func);
}

void kx_dataset_define(void) {
  JSClassDef def = {};
  def.finalizer = map_finalizer;
  def.gc_mark = map_mark;
  def.exotic = &kx_dataset_exotic;
  kx_js_class_define(KX_JS_CLASS_DOM_STRING_MAP, &def);
}

void kx_dataset_install(JSContext *ctx) {
  // No members of its own: an ordinary object below it, so the map still
  // answers toString and the like.
  JSValue proto = JS_NewObject(ctx);
  if (JS_IsException(proto)) return;
  JS_SetClassProto(ctx, kx_js_class_id(KX_JS_CLASS_DOM_STRING_MAP), proto);
}

// element.dataset: a new map on every read; an empty object for other nodes.
JSValue kx_markup_dataset(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_this_node(ctx, this_val);
  if (!node || node->kind != KX_NODE_ELEMENT) return JS_NewObject(ctx);
  JSValue obj = JS_NewObjectClass(ctx, kx_js_class_id(KX_JS_CLASS_DOM_STRING_MAP));
  if (JS_IsException(obj)) return obj;
  kx_dataset_target *t = g_new0(kx_dataset_target, 1);
  t->wrapper = kx_make_element(ctx, node);
  JS_SetOpaque(obj, t);
  return obj;
}
