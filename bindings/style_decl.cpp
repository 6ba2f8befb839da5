// Style declarations (CSSStyleDeclaration over an element's style
// attribute) and computed values (getPropertyValue of the objects that
// getComputedStyle answers). The attribute is the only store: every read
// parses its text again, every write rewrites it.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "bindings/bindings_internal.h"
#include "layout/kx_layout.h"
#include "style/kx_style.h"

// The opaque record of a declaration: the element's wrapper with a counted
// reference (marked for the cycle collector), so a declaration never points
// at a freed node; once the node is freed the wrapper is dead and the
// declaration answers as for an element without a style attribute.
struct kx_style_target {
  JSValue wrapper;
};

static kx_style_target *target_of(JSValueConst obj) {
  return (kx_style_target *)JS_GetOpaque(obj, kx_js_class_id(KX_JS_CLASS_CSS_STYLE_DECLARATION));
}

static kx_node *decl_element(JSValueConst obj) {
  kx_style_target *t = target_of(obj);
  kx_node *el = t ? kx_element_node(t->wrapper) : NULL;
  return el && el->kind == KX_NODE_ELEMENT ? el : NULL;
}

static const char *style_text(kx_node *el) {
  return el ? kx_element_get_attr(el, "style") : NULL;
}

char *kx_camel_to_kebab(const char *name) {
  GString *out = g_string_new(NULL);
  for (const char *p = name; *p; p++) {
    if (*p >= 'A' && *p <= 'Z') {
      if (p != name) g_string_append_c(out, '-');
      g_string_append_c(out, (char)(*p - 'A' + 'a'));
    } else {
      g_string_append_c(out, *p);
    }
  }
  return g_string_free(out, FALSE);
}

// The declaration scan: calls `fn` with each declaration's name (start and
// length) until it answers 0. Answers the number of declarations visited.
template <typename F>
static int scan_declarations(const char *text, F fn) {
  int count = 0;
  if (!text) return 0;
  const char *p = text;
  for (;;) {
    while (*p == ' ' || *p == ';') p++;
    if (!*p) break;
    const char *colon = strchr(p, ':');
    if (!colon) break;
    const char *end = colon;
    while (end > p && end[-1] == ' ') end--;
    count++;
    if (!fn(p, (size_t)(end - p))) break;
    const char *semi = strchr(colon, ';');
    if (!semi) break;
    p = semi + 1;
  }
  return count;
}

static int declaration_count(const char *text) {
  return scan_declarations(text, [](const char *, size_t) { return 1; });
}

// The name of the declaration with `index`, or false when there are fewer.
static bool declaration_name(const char *text, int index, std::string *out) {
  int i = 0;
  bool found = false;
  scan_declarations(text, [&](const char *s, size_t n) {
    if (i++ == index) {
      out->assign(s, n);
      found = true;
      return 0;
    }
    return 1;
  });
  return found;
}

// The recorded style write.
static void style_write(JSContext *ctx, kx_node *el, const char *text) {
  kx_attr_write_recorded(kx_js_from_context(ctx), el, "style", text ? text : "");
}

// One declaration set (or removed for ""). A name or value the style
// engine refuses (a value that could reach past its own declaration) leaves
// the attribute as it is rather than dropping the other declarations.
static void style_set_one(JSContext *ctx, kx_node *el, const char *name, const char *value) {
  char *text = kx_inline_style_set(style_text(el), name, value);
  if (!text) return;
  style_write(ctx, el, text);
  g_free(text);
}

// Names the prototype answers.
static int is_proto_name(const char *name) {
  static const char *const names[] = {"cssText", "constructor", "length", "parentRule",
                                      "cssFloat", "item", "getPropertyValue", "setProperty",
                                      "removeProperty", "getPropertyPriority", "toString"};
  for (const char *n : names)
    if (strcmp(n, name) == 0) return 1;
  return 0;
}

// Index names: a decimal digit first and digits only; -1 otherwise.
static long index_of_name(const char *name) {
  if (!(name[0] >= '0' && name[0] <= '9')) return -1;
  long v = 0;
  for (const char *p = name; *p; p++) {
    if (*p < '0' || *p > '9') return -1;
    v = v * 10 + (*p - '0');
    if (v > 0x7fffffff) return -1;
  }
  return v;
}

static JSValue inline_value(JSContext *ctx, kx_node *el, const char *name) {
  char *v = kx_inline_style_get(style_text(el), name);
  JSValue out = JS_NewString(ctx, v ? v : "");
  g_free(v);
  return out;
}

static int atom_is_symbol(JSContext *ctx, JSAtom atom) {
  JSValue v = JS_AtomToValue(ctx, atom);
  int symbol = JS_IsSymbol(v);
  JS_FreeValue(ctx, v);
  return symbol;
}

static int style_get_own_property(JSContext *ctx, JSPropertyDescriptor *desc, JSValueConst obj,
                                  JSAtom prop) {
  kx_node *el = decl_element(obj);
  if (!el || atom_is_symbol(ctx, prop)) return 0;
  const char *name = JS_AtomToCString(ctx, prop);
  if (!name) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return 0;
  }
  int found = 0;
  if (!is_proto_name(name)) {
    long index = index_of_name(name);
    JSValue value = JS_UNDEFINED;
    int flags = 0;
    if (index >= 0) {
      std::string decl;
      if (declaration_name(style_text(el), (int)index, &decl)) {
        value = JS_NewStringLen(ctx, decl.data(), decl.size());
        flags = JS_PROP_ENUMERABLE | JS_PROP_CONFIGURABLE;
        found = 1;
      }
    } else {
      char *kebab = kx_camel_to_kebab(name);
      value = inline_value(ctx, el, kebab);
      g_free(kebab);
      flags = JS_PROP_WRITABLE | JS_PROP_ENUMERABLE | JS_PROP_CONFIGURABLE;
      found = 1;
    }
    if (found && desc) {
      desc->flags = flags;
      desc->value = value;
      desc->getter = JS_UNDEFINED;
      desc->setter = JS_UNDEFINED;
    } else {
      JS_FreeValue(ctx, value);
    }
  }
  JS_FreeCString(ctx, name);
  return found;
}

static int style_set_property(JSContext *ctx, JSValueConst obj, JSAtom atom, JSValueConst value,
                              JSValueConst receiver, int flags) {
  (void)receiver, (void)flags;
  kx_style_target *t = target_of(obj);
  if (!t) return 0;
  kx_node *el = decl_element(obj);
  kx_js *js = kx_js_from_context(ctx);
  // A freed element: the assignment is accepted and dropped.
  if (!el || (js && js->wrapper_pins && !g_hash_table_contains(js->wrapper_pins, el))) return 1;
  if (atom_is_symbol(ctx, atom)) return 1;
  const char *name = JS_AtomToCString(ctx, atom);
  if (!name) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return 1;
  }
  const char *text = JS_ToCString(ctx, value);
  int converted = text != NULL;
  if (!text) JS_FreeValue(ctx, JS_GetException(ctx));
  // A conversion may run script that frees the element.
  el = decl_element(obj);
  if (el) {
    if (strcmp(name, "cssText") == 0) {
      if (converted) style_write(ctx, el, text);
    } else {
      char *kebab = kx_camel_to_kebab(name);
      style_set_one(ctx, el, kebab, text ? text : "");
      g_free(kebab);
    }
  }
  if (text) JS_FreeCString(ctx, text);
  JS_FreeCString(ctx, name);
  return 1;
}

static JSClassExoticMethods kx_style_exotic = {
    style_get_own_property, NULL, NULL, NULL, NULL, NULL, style_set_property,
};

static void style_finalizer(JSRuntime *rt, JSValueConst value) {
  kx_style_target *t = target_of(value);
  if (!t) return;
  JS_FreeValueRT(rt, t->wrapper);
  g_free(t);
}

static void style_mark(JSRuntime *rt, JSValueConst value, JS_MarkFunc *mark_func) {
  kx_style_target *t = target_of(value);
  if (t) JS_MarkValue(rt, t->wrapper, mark_func);
}

// ---------------------------------------------------------------------------
// Prototype members
// ---------------------------------------------------------------------------

static JSValue style_css_text_get(JSContext *ctx, JSValueConst this_val) {
  const char *text = style_text(decl_element(this_val));
  return JS_NewString(ctx, text ? text : "");
}

static JSValue style_css_text_set(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  if (!decl_element(this_val)) return JS_UNDEFINED;
  const char *text = JS_ToCString(ctx, value);
  if (!text) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return JS_UNDEFINED;
  }
  kx_node *el = decl_element(this_val);
  if (el) style_write(ctx, el, text);
  JS_FreeCString(ctx, text);
  return JS_UNDEFINED;
}

static JSValue style_length(JSContext *ctx, JSValueConst this_val) {
  return JS_NewInt32(ctx, declaration_count(style_text(decl_element(this_val))));
}

static JSValue style_parent_rule(JSContext *ctx, JSValueConst this_val) {
  (void)ctx, (void)this_val;
  return JS_NULL;
}

static JSValue style_css_float(JSContext *ctx, JSValueConst this_val) {
  (void)this_val;
  return JS_NewString(ctx, "");
}

static JSValue style_get_property_value(JSContext *ctx, JSValueConst this_val, int argc,
                                        JSValueConst *argv) {
  if (argc < 1 || !decl_element(this_val)) return JS_NewString(ctx, "");
  const char *name = JS_ToCString(ctx, argv[0]);
  if (!name) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return JS_NewString(ctx, "");
  }
  kx_node *el = decl_element(this_val);
  JSValue out = el ? inline_value(ctx, el, name) : JS_NewString(ctx, "");
  JS_FreeCString(ctx, name);
  return out;
}

static JSValue style_set_property_method(JSContext *ctx, JSValueConst this_val, int argc,
                                         JSValueConst *argv) {
  if (argc < 2 || !decl_element(this_val)) return JS_UNDEFINED;
  const char *name = JS_ToCString(ctx, argv[0]);
  if (!name) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return JS_UNDEFINED;
  }
  const char *value = JS_ToCString(ctx, argv[1]);
  if (!value) JS_FreeValue(ctx, JS_GetException(ctx));
  kx_node *el = decl_element(this_val);
  if (el) style_set_one(ctx, el, name, value ? value : "");
  if (value) JS_FreeCString(ctx, value);
  JS_FreeCString(ctx, name);
  return JS_UNDEFINED;
}

static JSValue style_remove_property(JSContext *ctx, JSValueConst this_val, int argc,
                                     JSValueConst *argv) {
  if (argc < 1 || !decl_element(this_val)) return JS_NewString(ctx, "");
  const char *name = JS_ToCString(ctx, argv[0]);
  if (!name) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return JS_NewString(ctx, "");
  }
  kx_node *el = decl_element(this_val);
  JSValue old = JS_NewString(ctx, "");
  if (el) {
    JS_FreeValue(ctx, old);
    old = inline_value(ctx, el, name);
    style_set_one(ctx, el, name, "");
  }
  JS_FreeCString(ctx, name);
  return old;
}

static JSValue style_item(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  if (argc < 1) return JS_NewString(ctx, "");
  int32_t index = 0;
  if (JS_ToInt32(ctx, &index, argv[0]) < 0) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return JS_NewString(ctx, "");
  }
  std::string decl;
  kx_node *el = decl_element(this_val);
  if (!el || index < 0 || !declaration_name(style_text(el), index, &decl))
    return JS_NewString(ctx, "");
  return JS_NewStringLen(ctx, decl.data(), decl.size());
}

static JSValue style_get_property_priority(JSContext *ctx, JSValueConst this_val, int argc,
                                           JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  return JS_NewString(ctx, "");
}

static const kx_member kx_style_proto_funcs[] = {
    KX_DEF_ACCESSOR("cssText", style_css_text_get, style_css_text_set),
    KX_DEF_GETTER("length", style_length),
    KX_DEF_GETTER("parentRule", style_parent_rule),
    KX_DEF_GETTER("cssFloat", style_css_float),
    KX_DEF_METHOD("getPropertyValue", 1, style_get_property_value),
    KX_DEF_METHOD("setProperty", 2, style_set_property_method),
    KX_DEF_METHOD("removeProperty", 1, style_remove_property),
    KX_DEF_METHOD("item", 1, style_item),
    KX_DEF_METHOD("getPropertyPriority", 1, style_get_property_priority),
};

const kx_interface kx_style_interface =
    KX_INTERFACE("CSSStyleDeclaration", KX_ON_OBJECT, kx_style_proto_funcs);

void kx_style_decl_define(void) {
  JSClassDef def = {};
  def.finalizer = style_finalizer;
  def.gc_mark = style_mark;
  def.exotic = &kx_style_exotic;
  kx_js_class_define(KX_JS_CLASS_CSS_STYLE_DECLARATION, &def);
}

void kx_style_decl_install(JSContext *ctx) {
  JSValue proto = JS_NewObject(ctx);
  if (JS_IsException(proto)) return;
  kx_interface_install(ctx, proto, &kx_style_interface);
  JS_SetClassProto(ctx, kx_js_class_id(KX_JS_CLASS_CSS_STYLE_DECLARATION), proto);
}

JSValue kx_style_decl_new(JSContext *ctx, JSValueConst element) {
  JSValue obj = JS_NewObjectClass(ctx, kx_js_class_id(KX_JS_CLASS_CSS_STYLE_DECLARATION));
  if (JS_IsException(obj)) return obj;
  kx_style_target *t = g_new0(kx_style_target, 1);
  t->wrapper = JS_DupValue(ctx, element);
  JS_SetOpaque(obj, t);
  return obj;
}

// element.style: a new declaration on every read.
JSValue kx_elem_style(JSContext *ctx, JSValueConst this_val) {
  kx_node *el = kx_element_node(this_val);
  if (!el || el->kind != KX_NODE_ELEMENT) return JS_NULL;
  return kx_style_decl_new(ctx, this_val);
}

// Assigning a string to element.style sets the whole declaration text.
JSValue kx_elem_style_set(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  kx_node *el = kx_element_node(this_val);
  if (!el || el->kind != KX_NODE_ELEMENT || JS_IsObject(value)) return JS_UNDEFINED;
  const char *text = JS_ToCString(ctx, value);
  if (!text) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return JS_UNDEFINED;
  }
  el = kx_element_node(this_val);
  if (el) style_write(ctx, el, text);
  JS_FreeCString(ctx, text);
  return JS_UNDEFINED;
}

// ---------------------------------------------------------------------------
// Computed values
// ---------------------------------------------------------------------------

struct computed_default {
  const char *name;
  const char *value;
};

static const computed_default k_defaults[] = {
    {"padding-top", "0px"}, {"padding-right", "0px"}, {"padding-bottom", "0px"},
    {"padding-left", "0px"}, {"margin-top", "0px"}, {"margin-right", "0px"},
    {"margin-bottom", "0px"}, {"margin-left", "0px"}, {"border-top-width", "0px"},
    {"border-right-width", "0px"}, {"border-bottom-width", "0px"},
    {"border-left-width", "0px"}, {"top", "0px"}, {"right", "0px"}, {"bottom", "0px"},
    {"left", "0px"}, {"box-sizing", "content-box"}, {"position", "static"},
    {"opacity", "1"}, {"transform", "none"}, {"filter", "none"},
    {"background-image", "none"}, {"box-shadow", "none"}, {"text-decoration-line", "none"},
    {"float", "none"}, {"clear", "none"}, {"visibility", "visible"}, {"overflow", "visible"},
    {"overflow-x", "visible"}, {"overflow-y", "visible"}, {"white-space", "normal"},
    {"cursor", "auto"}, {"z-index", "auto"}, {"pointer-events", "auto"},
    {"flex-direction", "row"}, {"font-weight", "400"},
};

static const char *builtin_default(const char *name) {
  for (const computed_default &d : k_defaults)
    if (strcmp(d.name, name) == 0) return d.value;
  return "";
}

// The box laid out for `node` in the tree below `root`, or NULL.
static kx_box *box_for_node(kx_box *root, const kx_node *node) {
  GPtrArray *stack = g_ptr_array_new();
  if (root) g_ptr_array_add(stack, root);
  kx_box *found = NULL;
  while (stack->len && !found) {
    kx_box *b = (kx_box *)g_ptr_array_remove_index(stack, stack->len - 1);
    if (b->node == node) {
      found = b;
      break;
    }
    for (kx_box *c = b->first_child; c; c = c->next_sibling) g_ptr_array_add(stack, c);
    if (b->atomics)
      for (guint i = 0; i < b->atomics->len; i++) {
        kx_box *a = g_array_index(b->atomics, kx_atomic_inline, i).box;
        if (a) g_ptr_array_add(stack, a);
      }
  }
  g_ptr_array_free(stack, TRUE);
  return found;
}

// A computed length (px, a percentage, or both) taken against `base`;
// 0 for anything else (auto, keywords).
static int length_against(const kx_css_value *v, double base, double *out) {
  if (!v) return 0;
  if (v->kind == KX_CSS_MIX) {
    *out = v->mix.px + v->mix.percent * base / 100.0;
    return 1;
  }
  if (v->kind != KX_CSS_LENGTH || kx_css_keyword_of(v) == KX_KW_AUTO) return 0;
  if (v->length.unit == KX_UNIT_PCT) {
    *out = v->length.number * base / 100.0;
    return 1;
  }
  double px = kx_css_length_or(v, NAN);
  if (isnan(px)) return 0;
  *out = px;
  return 1;
}

static kx_keyword_id keyword_of(const kx_style *style, int32_t prop) {
  return style ? kx_css_keyword_of(style->values[prop]) : KX_KW__NONE;
}

// The box of `el`'s containing block for an absolutely positioned box:
// the padding box of its parent box (layout places such a box inside its
// containing box), or the viewport from the root box's origin when no
// ancestor is positioned or the box is fixed.
static void containing_rect(kx_js *js, kx_node *el, const kx_box *box, int fixed, double rect[4]) {
  int viewport = fixed;
  if (!viewport) {
    viewport = 1;
    for (kx_node *a = el->parent; a && viewport; a = a->parent) {
      const kx_style *st = a->kind == KX_NODE_ELEMENT && js->style_table
                               ? (const kx_style *)g_hash_table_lookup(js->style_table, a)
                               : NULL;
      kx_keyword_id pos = keyword_of(st, KX_PROP_POSITION);
      if (pos == KX_KW_RELATIVE || pos == KX_KW_ABSOLUTE || pos == KX_KW_FIXED ||
          pos == KX_KW_STICKY)
        viewport = 0;
    }
  }
  const kx_box *cb = box->parent ? box->parent : box;
  if (viewport) {
    while (cb->parent) cb = cb->parent;
    rect[0] = cb->x + cb->margin[3] + cb->border[3];
    rect[1] = cb->y + cb->margin[0] + cb->border[0];
    rect[2] = kx_css_viewport_w(js->style_env);
    rect[3] = kx_css_viewport_h(js->style_env);
    return;
  }
  rect[0] = cb->x + cb->margin[3] + cb->border[3];
  rect[1] = cb->y + cb->margin[0] + cb->border[0];
  rect[2] = cb->padding[3] + cb->w + cb->padding[1];
  rect[3] = cb->padding[0] + cb->h + cb->padding[2];
}

// The used value of an inset (side 0 top, 1 right, 2 bottom, 3 left) of a
// positioned box. Relative: the side's own length taken against the parent
// box's content size, else minus the opposite side's, else 0, as layout
// shifts the box. Absolute and fixed: the side's length taken against the
// containing block, or where layout put the margin box when it is auto.
// 0 for other boxes (static and sticky keep their computed value).
static int used_inset(kx_js *js, kx_node *el, const kx_box *box, const kx_style *style, int side,
                      double *out) {
  static const int32_t props[4] = {KX_PROP_TOP, KX_PROP_RIGHT, KX_PROP_BOTTOM, KX_PROP_LEFT};
  kx_keyword_id pos = keyword_of(style, KX_PROP_POSITION);
  int vertical = side == 0 || side == 2;
  const kx_css_value *own = style->values[props[side]];
  if (pos == KX_KW_RELATIVE) {
    const kx_box *parent = box->parent;
    double base = parent ? (vertical ? parent->h : parent->w) : 0;
    const kx_css_value *opposite = style->values[props[(side + 2) % 4]];
    double v = 0;
    if (length_against(own, base, out)) return 1;
    *out = length_against(opposite, base, &v) ? -v : 0;
    return 1;
  }
  if (pos != KX_KW_ABSOLUTE && pos != KX_KW_FIXED) return 0;
  double rect[4];
  containing_rect(js, el, box, pos == KX_KW_FIXED, rect);
  if (length_against(own, vertical ? rect[3] : rect[2], out)) return 1;
  double outer_w = box->margin[3] + box->border[3] + box->padding[3] + box->w + box->padding[1] +
                   box->border[1] + box->margin[1];
  double outer_h = box->margin[0] + box->border[0] + box->padding[0] + box->h + box->padding[2] +
                   box->border[2] + box->margin[2];
  switch (side) {
    case 0: *out = box->y - rect[1]; break;
    case 1: *out = rect[0] + rect[2] - (box->x + outer_w); break;
    case 2: *out = rect[1] + rect[3] - (box->y + outer_h); break;
    default: *out = box->x - rect[0]; break;
  }
  return 1;
}

// The properties whose value a script reads is the one layout used: the
// content (or, with border-box sizing, border-box) size, the margins, the
// paddings and the insets of positioned boxes.
enum used_kind { USED_SIZE, USED_MARGIN, USED_PADDING, USED_INSET };
struct used_property {
  const char *name;
  int32_t kind;  // used_kind
  int32_t side;  // 0 top, 1 right, 2 bottom, 3 left; for USED_SIZE 0 width, 1 height
};
static const used_property k_used[] = {
    {"width", USED_SIZE, 0},          {"height", USED_SIZE, 1},
    {"margin-top", USED_MARGIN, 0},   {"margin-right", USED_MARGIN, 1},
    {"margin-bottom", USED_MARGIN, 2}, {"margin-left", USED_MARGIN, 3},
    {"padding-top", USED_PADDING, 0}, {"padding-right", USED_PADDING, 1},
    {"padding-bottom", USED_PADDING, 2}, {"padding-left", USED_PADDING, 3},
    {"top", USED_INSET, 0},           {"right", USED_INSET, 1},
    {"bottom", USED_INSET, 2},        {"left", USED_INSET, 3},
};

// 1 when `name` is one of the properties whose value layout decides.
static int is_used_property(const char *name) {
  for (const used_property &p : k_used)
    if (strcmp(p.name, name) == 0) return 1;
  return 0;
}

// The used value of `name` for `el` from the context's laid-out boxes,
// printed "%gpx" into `out`; 0 when the property is not one of them or
// the element has no box.
static int used_value(kx_js *js, kx_node *el, const kx_style *style, const char *name,
                      char out[64]) {
  const used_property *prop = NULL;
  for (const used_property &p : k_used)
    if (strcmp(p.name, name) == 0) prop = &p;
  if (!prop || !js || !js->layout_root) return 0;
  kx_box *box = box_for_node(js->layout_root, el);
  if (!box) return 0;
  double v;
  switch (prop->kind) {
    case USED_SIZE:
      if (prop->side == 0) {
        v = box->w;
        if (keyword_of(style, KX_PROP_BOX_SIZING) == KX_KW_BORDER_BOX)
          v += box->padding[1] + box->padding[3] + box->border[1] + box->border[3];
      } else {
        v = box->h;
        if (keyword_of(style, KX_PROP_BOX_SIZING) == KX_KW_BORDER_BOX)
          v += box->padding[0] + box->padding[2] + box->border[0] + box->border[2];
      }
      if (v < 0) v = 0;
      break;
    case USED_MARGIN:
      v = box->margin[prop->side];
      break;
    case USED_PADDING:
      v = box->padding[prop->side];
      break;
    default:
      if (!style || !used_inset(js, el, box, style, prop->side, &v)) return 0;
      break;
  }
  if (v == 0) v = 0;  // no "-0px"
  snprintf(out, 64, "%gpx", v);
  return 1;
}

// line-height: "normal" stays; a number is taken times the font size.
static int used_line_height(const kx_style *style, char out[64]) {
  const kx_css_value *v = style ? style->values[KX_PROP_LINE_HEIGHT] : NULL;
  if (!v || v->kind != KX_CSS_LENGTH || v->length.unit != KX_UNIT_NUMBER) return 0;
  double font = kx_css_length_or(style->values[KX_PROP_FONT_SIZE], NAN);
  if (isnan(font)) return 0;
  snprintf(out, 64, "%gpx", v->length.number * font);
  return 1;
}

static JSValue take_text(JSContext *ctx, char *text) {
  JSValue out = JS_NewString(ctx, text ? text : "");
  g_free(text);
  return out;
}

// The resolved value of one property of `el`: the used value for the
// properties layout decides, else the computed value. `name` is already
// normalised.
static JSValue computed_value(JSContext *ctx, kx_js *js, kx_node *el, const char *name) {
  const kx_style *style =
      js && js->style_table ? (const kx_style *)g_hash_table_lookup(js->style_table, el) : NULL;
  char buf[64];
  if (used_value(js, el, style, name, buf)) return JS_NewString(ctx, buf);
  if (strcmp(name, "line-height") == 0 && used_line_height(style, buf))
    return JS_NewString(ctx, buf);
  const char *inline_text = el->kind == KX_NODE_ELEMENT ? kx_element_get_attr(el, "style") : NULL;
  if (inline_text && !*inline_text) inline_text = NULL;
  if (name[0] == '-' && name[1] == '-' && name[2]) {
    const char *custom = style ? kx_style_custom_prop(style, name) : NULL;
    if (custom) return JS_NewString(ctx, custom);
    if (inline_text) return take_text(ctx, kx_inline_style_get(inline_text, name));
    return JS_NewString(ctx, "");
  }
  int32_t id = kx_css_prop_id(name);
  if (id >= 0 && id < KX_PROP_COUNT && style && style->values[id])
    return take_text(ctx, kx_css_value_serialize(style->values[id]));
  if (inline_text) {
    char *v = kx_inline_style_get(inline_text, name);
    if (v) return take_text(ctx, v);
  }
  return JS_NewString(ctx, builtin_default(name));
}

JSValue kx_computed_getPropertyValue(JSContext *ctx, JSValueConst this_val, int argc,
                                     JSValueConst *argv) {
  if (argc < 1) return JS_NewString(ctx, "");
  const char *name = JS_ToCString(ctx, argv[0]);
  if (!name) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return JS_NewString(ctx, "");
  }
  JSValue node_value = kx_js_key_get(ctx, this_val, KX_JS_KEY_NODE);
  kx_js *js = kx_js_from_context(ctx);
  const char *normal =
      strcmp(name, "css-float") == 0 || strcmp(name, "cssFloat") == 0 ? "float" : name;
  // The flush brings the page up to date when the DOM changed: its boxes
  // for a property whose value layout decides, else its styles alone. The
  // element is read again afterwards (the held wrapper is dead if the flush
  // freed it).
  if (kx_element_node(node_value) && js) {
    if (is_used_property(normal))
      kx_js_flush_layout(js);
    else
      kx_js_flush_style(js);
  }
  kx_node *el = kx_element_node(node_value);
  JSValue out;
  if (!el) {
    out = JS_NewString(ctx, "");
  } else {
    out = computed_value(ctx, js, el, normal);
  }
  JS_FreeValue(ctx, node_value);
  JS_FreeCString(ctx, name);
  return out;
}

// ---------------------------------------------------------------------------
// Interface table
// ---------------------------------------------------------------------------

static const kx_member k_style_members[] = {
    KX_DEF_ACCESSOR("style", kx_elem_style, kx_elem_style_set),
};

const kx_interface kx_inline_style_interface =
    KX_INTERFACE("ElementCSSInlineStyle", KX_ON_ELEMENT, k_style_members);
