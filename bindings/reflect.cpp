// Reflected attributes: element properties that are views of one content
// attribute. Nothing is stored beside the attribute: every read looks it
// up and every write changes it through the recorded attribute write. One
// getter and one setter serve every row of reflect_table.h; the accessor's
// magic number is the row index and the row's kind selects the rules.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "bindings/bindings_internal.h"
#include "bindings/reflect_table.h"
#include "url/kx_url.h"
#include "resources/kx_resources.h"

// ---------------------------------------------------------------------------
// Keyword records and the table
// ---------------------------------------------------------------------------

// Keywords in canonical lower case; a NULL default reads as null.
struct kx_enum_attr {
  const char *const *keywords;
  int32_t count;
  const char *missing;
  const char *invalid;
};

static const char *const kw_loading[] = {"lazy", "eager"};
static const char *const kw_decoding[] = {"sync", "async", "auto"};
static const char *const kw_method[] = {"get", "post", "dialog"};
static const char *const kw_crossorigin[] = {"anonymous", "use-credentials"};
static const char *const kw_referrer[] = {"no-referrer",
                                          "no-referrer-when-downgrade",
                                          "same-origin",
                                          "origin",
                                          "strict-origin",
                                          "origin-when-cross-origin",
                                          "strict-origin-when-cross-origin",
                                          "unsafe-url"};
static const char *const kw_dir[] = {"ltr", "rtl", "auto"};
static const char *const kw_input_types[] = {
    "text", "search", "tel", "url", "email", "password", "date", "month",
    "week", "time", "datetime-local", "number", "range", "color", "checkbox",
    "radio", "file", "submit", "image", "reset", "button", "hidden"};
static const char *const kw_button_types[] = {"submit", "reset", "button"};

#define KW(table) table, (int32_t)G_N_ELEMENTS(table)
static const kx_enum_attr kx_kw_loading = {KW(kw_loading), "eager", "eager"};
static const kx_enum_attr kx_kw_decoding = {KW(kw_decoding), "auto", "auto"};
static const kx_enum_attr kx_kw_method = {KW(kw_method), "get", "get"};
static const kx_enum_attr kx_kw_crossorigin = {KW(kw_crossorigin), NULL, "anonymous"};
static const kx_enum_attr kx_kw_referrer = {KW(kw_referrer), "", ""};
static const kx_enum_attr kx_kw_dir = {KW(kw_dir), "", ""};
static const kx_enum_attr kx_kw_input_type = {KW(kw_input_types), "text", "text"};
static const kx_enum_attr kx_kw_button_type = {KW(kw_button_types), "submit", "submit"};
#undef KW

struct kx_reflect_def {
  const char *attr;
  kx_reflect_kind kind;
  int32_t a, b, c;
  const kx_enum_attr *keywords;
};

#define KX_REFLECT_ROW_DEF(prop, attr, kind, a, b, c, kw) {attr, kind, a, b, c, kw},
static const kx_reflect_def g_reflect_rows[] = {KX_REFLECT_ROWS(KX_REFLECT_ROW_DEF)};
#undef KX_REFLECT_ROW_DEF
static_assert(G_N_ELEMENTS(g_reflect_rows) == KX_REFLECT_ROW_COUNT, "one row per accessor");

static const kx_reflect_def *row_at(int magic) {
  return magic >= 0 && magic < KX_REFLECT_ROW_COUNT ? &g_reflect_rows[magic] : NULL;
}

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

static kx_node *element_of(JSValueConst this_val) {
  kx_node *node = kx_element_node(this_val);
  return node && node->kind == KX_NODE_ELEMENT ? node : NULL;
}

static int named(const kx_node *el, const char *name) {
  return el && el->kind == KX_NODE_ELEMENT && el->name && g_ascii_strcasecmp(el->name, name) == 0;
}

// Autonomous custom elements are those whose name has a hyphen.
static int is_custom(const kx_node *el) { return el->name && strchr(el->name, '-') != NULL; }

static JSValue string_or_empty(JSContext *ctx, const char *value) {
  return JS_NewString(ctx, value ? value : "");
}

int kx_reflected_attr_is_global(const char *name) {
  static const char *const globals[] = {
      "title",      "lang", "dir", "spellcheck", "contenteditable", "slot",         "is",
      "role",       "nonce", "accesskey", "autocapitalize", "enterkeyhint", "inputmode",
      "translate"};
  if (!name) return 0;
  if (strlen(name) >= 5 && strncmp(name, "aria-", 5) == 0) return 1;
  for (const char *g : globals)
    if (strcmp(name, g) == 0) return 1;
  return 0;
}

// `value` resolved against the document URL when there is one; owned.
static char *resolve_against_document(kx_js *js, const char *value) {
  const char *base = js ? kx_js_current_url(js) : "";
  char *resolved = base && *base ? kx_url_resolve(base, value) : NULL;
  return resolved ? resolved : g_strdup(value);
}

// A writable, configurable own data property that shadows the accessor.
static void define_shadow(JSContext *ctx, JSValueConst this_val, const char *key,
                          JSValueConst value, int enumerable) {
  int flags = JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE | (enumerable ? JS_PROP_ENUMERABLE : 0);
  JS_DefinePropertyValueStr(ctx, this_val, key, JS_DupValue(ctx, value), flags);
}

static void write_recorded(JSContext *ctx, kx_node *el, const char *name, const char *value) {
  kx_attr_write_recorded(kx_js_from_context(ctx), el, name, value);
}

// Writes `value` converted to a string; JS_EXCEPTION when it does not convert.
static JSValue write_string(JSContext *ctx, kx_node *el, const char *name, JSValueConst value) {
  const char *text = JS_ToCString(ctx, value);
  if (!text) return JS_EXCEPTION;
  write_recorded(ctx, el, name, text);
  JS_FreeCString(ctx, text);
  return JS_UNDEFINED;
}

// The keyword `el`'s attribute names (canonical case), or a default.
static JSValue reflect_enum(JSContext *ctx, kx_node *el, const char *attr,
                            const kx_enum_attr *kw) {
  const char *value = el ? kx_element_get_attr(el, attr) : NULL;
  const char *answer = kw->missing;
  if (value) {
    answer = kw->invalid;
    for (int32_t i = 0; i < kw->count; i++)
      if (g_ascii_strcasecmp(value, kw->keywords[i]) == 0) {
        answer = kw->keywords[i];
        break;
      }
  }
  return answer ? JS_NewString(ctx, answer) : JS_NULL;
}

// ---------------------------------------------------------------------------
// Numbers of meter and progress
// ---------------------------------------------------------------------------

static int is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The attribute as a finite number; `def` when absent, empty, blank, not a
// number, followed by anything but whitespace, or not finite.
static double number_attr(const kx_node *el, const char *name, double def) {
  const char *value = kx_element_get_attr(el, name);
  if (!value) return def;
  while (is_ascii_space(*value)) value++;
  if (!*value) return def;
  char *end = NULL;
  double x = g_ascii_strtod(value, &end);
  if (end == value) return def;
  while (is_ascii_space(*end)) end++;
  if (*end || !isfinite(x)) return def;
  return x;
}

static double clamp_double(double x, double lo, double hi) { return x < lo ? lo : x > hi ? hi : x; }

// min, max, value, low, high, optimum.
struct kx_meter_state {
  double min, max, value, low, high, optimum;
};

static kx_meter_state meter_state_for(const kx_node *el) {
  kx_meter_state s;
  s.min = number_attr(el, "min", 0);
  s.max = number_attr(el, "max", 1);
  if (s.max < s.min) s.max = s.min;
  s.value = clamp_double(number_attr(el, "value", 0), s.min, s.max);
  s.low = clamp_double(number_attr(el, "low", s.min), s.min, s.max);
  s.high = number_attr(el, "high", s.max);
  if (s.high < s.low) s.high = s.low;
  if (s.high > s.max) s.high = s.max;
  s.optimum = clamp_double(number_attr(el, "optimum", s.min + (s.max - s.min) * 0.5), s.min, s.max);
  return s;
}

static double progress_max(const kx_node *el) {
  double max = number_attr(el, "max", 1);
  return max > 0 ? max : 1;
}

// The shortest %g text (precision 1 to 17, locale-independent) that reads
// back as exactly `x`.
static void num_to_str(char buffer[40], double x) {
  for (int precision = 1; precision <= 17; precision++) {
    char format[8];
    g_snprintf(format, sizeof format, "%%.%dg", precision);
    g_ascii_formatd(buffer, 40, format, x);
    if (g_ascii_strtod(buffer, NULL) == x) return;
  }
}

static JSValue set_double_attr(JSContext *ctx, kx_node *el, const char *name, JSValueConst value) {
  double x = 0;
  if (JS_ToFloat64(ctx, &x, value) < 0) return JS_EXCEPTION;
  if (!isfinite(x)) return JS_ThrowTypeError(ctx, "The value provided is non-finite.");
  char text[40];
  num_to_str(text, x);
  write_recorded(ctx, el, name, text);
  return JS_UNDEFINED;
}

// ---------------------------------------------------------------------------
// Getters by kind
// ---------------------------------------------------------------------------

static JSValue get_string(JSContext *ctx, kx_node *el, const kx_reflect_def *row) {
  if (!el) return JS_NewString(ctx, "");
  if (is_custom(el) && !kx_reflected_attr_is_global(row->attr)) return JS_UNDEFINED;
  const char *value = kx_element_get_attr(el, row->attr);
  if (row->kind != KX_REFL_URL || !value || !*value) return string_or_empty(ctx, value);
  char *resolved = resolve_against_document(kx_js_from_context(ctx), value);
  JSValue out = JS_NewString(ctx, resolved);
  g_free(resolved);
  return out;
}

// An img's width or height from its image-cache entry; 0 when there is none.
static int image_dimension(JSContext *ctx, kx_node *img, int height, int32_t *out) {
  kx_js *js = kx_js_from_context(ctx);
  const char *src = kx_element_get_attr(img, "src");
  if (!js || !js->image_cache || !src || !*src) return 0;
  char *url = resolve_against_document(js, src);
  char *key =
      kx_image_cache_key(url, kx_image_mode_of(kx_element_get_attr(img, "crossorigin")));
  kx_image *entry = kx_image_cache_peek(js->image_cache, key);
  g_free(key);
  g_free(url);
  if (!entry) return 0;
  *out = height ? entry->height : entry->width;
  return 1;
}

static JSValue get_int(JSContext *ctx, kx_node *el, const kx_reflect_def *row, int magic) {
  const char *value = el ? kx_element_get_attr(el, row->attr) : NULL;
  if (value) {
    char *end = NULL;
    long n = strtol(value, &end, 10);
    if (end == value) return JS_NewInt32(ctx, row->a);
    if (n < row->b) n = row->b;
    if (n > row->c) n = row->c;
    return JS_NewInt32(ctx, (int32_t)n);
  }
  if (el && (magic == KX_RF_width || magic == KX_RF_height)) {
    int height = magic == KX_RF_height;
    int32_t size = 0;
    if (named(el, "img") && image_dimension(ctx, el, height, &size)) return JS_NewInt32(ctx, size);
    if (named(el, "canvas")) return JS_NewInt32(ctx, height ? 150 : 300);
  }
  return JS_NewInt32(ctx, row->a);
}

static JSValue get_range(JSContext *ctx, kx_node *el, const kx_reflect_def *row) {
  if (named(el, "meter")) {
    kx_meter_state s = meter_state_for(el);
    const double fields[] = {s.min, s.max, s.low, s.high, s.optimum};
    return JS_NewFloat64(ctx, fields[row->a]);
  }
  if (named(el, "progress") && row->a == 1) return JS_NewFloat64(ctx, progress_max(el));
  return string_or_empty(ctx, el ? kx_element_get_attr(el, row->attr) : NULL);
}

static const char *url_part(const kx_url_parts *parts, int32_t part) {
  switch (part) {
    case KX_PART_PROTOCOL: return parts->protocol;
    case KX_PART_HOST: return parts->host;
    case KX_PART_HOSTNAME: return parts->hostname;
    case KX_PART_PORT: return parts->port;
    case KX_PART_PATHNAME: return parts->pathname;
    case KX_PART_SEARCH: return parts->search;
    case KX_PART_HASH: return parts->hash;
    case KX_PART_ORIGIN: return parts->origin;
    default: return parts->href;
  }
}

static JSValue get_url_part(JSContext *ctx, kx_node *el, const kx_reflect_def *row) {
  const char *href = el ? kx_element_get_attr(el, "href") : NULL;
  if (!href || !*href) return JS_NewString(ctx, "");
  char *resolved = resolve_against_document(kx_js_from_context(ctx), href);
  JSValue out;
  if (row->a == KX_PART_HREF) {
    out = JS_NewString(ctx, resolved);
  } else {
    kx_url_parts *parts = kx_url_parts_new(resolved);
    out = string_or_empty(ctx, parts ? url_part(parts, row->a) : NULL);
    kx_url_parts_free(parts);
  }
  g_free(resolved);
  return out;
}

static JSValue get_list(JSContext *ctx, kx_node *el) {
  if (!el) return JS_NULL;
  if (is_custom(el)) return JS_UNDEFINED;
  kx_js *js = kx_js_from_context(ctx);
  const char *id = kx_element_get_attr(el, "list");
  if (!id || !*id || !js || !js->document_root) return JS_NULL;
  kx_node *target = kx_node_find_by_id(js->document_root, id);
  return named(target, "datalist") ? kx_make_element(ctx, target) : JS_NULL;
}

// The nearest element (the element itself first) whose translate says yes
// or no decides; without one the answer is yes.
static JSValue get_translate(kx_node *el) {
  if (!el) return JS_FALSE;
  for (kx_node *n = el; n; n = n->parent) {
    if (n->kind != KX_NODE_ELEMENT) continue;
    const char *value = kx_element_get_attr(n, "translate");
    if (!value) continue;
    if (g_ascii_strcasecmp(value, "no") == 0) return JS_FALSE;
    if (!*value || g_ascii_strcasecmp(value, "yes") == 0) return JS_TRUE;
  }
  return JS_TRUE;
}

// 1 when the row at `magic` applies to `el` by the node kinds of its
// member in the interface table; rows of every element skip the lookup.
static int row_applies(int magic, const kx_node *el) {
  const kx_member *member = &kx_reflect_interface.members[magic];
  uint32_t on = kx_member_on(&kx_reflect_interface, member);
  return on == KX_ON_ELEMENT || (on & kx_node_kinds(el)) != 0;
}

// A boolean row read on an element it does not apply to (async of an
// element that is not a script): a function that runs its callback later
// with `this` bound to the element.
static JSValue async_method(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  if (argc < 1 || !JS_IsFunction(ctx, argv[0])) return JS_NewInt32(ctx, 0);
  JSValue fn = JS_DupValue(ctx, argv[0]);
  JSValue bind = JS_GetPropertyStr(ctx, argv[0], "bind");
  if (JS_IsException(bind)) {
    JS_FreeValue(ctx, fn);
    return JS_EXCEPTION;
  }
  if (JS_IsFunction(ctx, bind)) {
    JSValue bound = JS_Call(ctx, bind, argv[0], 1, &this_val);
    if (JS_IsException(bound)) {
      JS_FreeValue(ctx, bind);
      JS_FreeValue(ctx, fn);
      return JS_EXCEPTION;
    }
    if (JS_IsFunction(ctx, bound)) {
      JS_FreeValue(ctx, fn);
      fn = bound;
    } else {
      JS_FreeValue(ctx, bound);
    }
  }
  JS_FreeValue(ctx, bind);
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue set_timeout = JS_GetPropertyStr(ctx, global, "setTimeout");
  JSValue answer = JS_NewInt32(ctx, 0);
  if (JS_IsFunction(ctx, set_timeout)) {
    JSValueConst args[2] = {fn, argc > 1 ? argv[1] : JS_UNDEFINED};
    answer = JS_Call(ctx, set_timeout, global, argc > 1 ? 2 : 1, args);
  } else if (JS_IsException(set_timeout)) {
    answer = JS_EXCEPTION;
  }
  JS_FreeValue(ctx, set_timeout);
  JS_FreeValue(ctx, global);
  JS_FreeValue(ctx, fn);
  return answer;
}

JSValue kx_reflect_get(JSContext *ctx, JSValueConst this_val, int magic) {
  const kx_reflect_def *row = row_at(magic);
  if (!row) return JS_UNDEFINED;
  kx_node *el = element_of(this_val);
  // Rows limited to some element kinds answer their own rules on the others.
  if (el && !row_applies(magic, el)) {
    switch (row->kind) {
      case KX_REFL_BOOL: return JS_NewCFunction(ctx, async_method, row->attr, 2);
      case KX_REFL_URL_PART:
        if (row->a != KX_PART_HREF) return JS_UNDEFINED;
        return string_or_empty(ctx, kx_element_get_attr(el, row->attr));
      default: break;  // the list attribute reads alike on every element
    }
  }
  switch (row->kind) {
    case KX_REFL_STRING:
    case KX_REFL_URL: return get_string(ctx, el, row);
    case KX_REFL_READONLY:
      return string_or_empty(ctx, el ? kx_element_get_attr(el, row->attr) : NULL);
    case KX_REFL_BOOL:
      if (!el) return JS_FALSE;
      return JS_NewBool(ctx, kx_element_get_attr(el, row->attr) != NULL);
    case KX_REFL_INT: return get_int(ctx, el, row, magic);
    case KX_REFL_ENUM: return reflect_enum(ctx, el, row->attr, row->keywords);
    case KX_REFL_RANGE: return get_range(ctx, el, row);
    case KX_REFL_URL_PART:
      if (!el) return row->a == KX_PART_HREF ? JS_NewString(ctx, "") : JS_UNDEFINED;
      return get_url_part(ctx, el, row);
    case KX_REFL_TYPE:
      if (named(el, "input")) return reflect_enum(ctx, el, row->attr, &kx_kw_input_type);
      if (named(el, "button")) return reflect_enum(ctx, el, row->attr, &kx_kw_button_type);
      return string_or_empty(ctx, el ? kx_element_get_attr(el, row->attr) : NULL);
    case KX_REFL_LIST: return get_list(ctx, el);
    case KX_REFL_TRANSLATE: return get_translate(el);
  }
  return JS_UNDEFINED;
}

// ---------------------------------------------------------------------------
// Setters by kind
// ---------------------------------------------------------------------------

static JSValue set_string(JSContext *ctx, JSValueConst this_val, kx_node *el,
                          const kx_reflect_def *row, JSValueConst value, int magic) {
  // A custom element keeps non-global names as its own properties.
  if (is_custom(el) && !kx_reflected_attr_is_global(row->attr)) {
    define_shadow(ctx, this_val, row->attr, value, 1);
    return JS_UNDEFINED;
  }
  const char *text = JS_ToCString(ctx, value);
  if (!text) return JS_EXCEPTION;
  kx_js *js = kx_js_from_context(ctx);
  write_recorded(ctx, el, row->attr, text);
  // A new source loads again, and load or error fires again.
  if (magic == KX_RF_src && named(el, "img")) {
    el->flags &= (uint8_t)~KX_NODE_LOAD_FIRED;
    kx_js_start_image_load(js, el, text);
  }
  if ((magic == KX_RF_src || magic == KX_RF_srcdoc) && named(el, "iframe"))
    kx_js_schedule_iframe_load(js, el);
  JS_FreeCString(ctx, text);
  return JS_UNDEFINED;
}

static JSValue set_bool(JSContext *ctx, JSValueConst this_val, kx_node *el,
                        const kx_reflect_def *row, JSValueConst value, int magic) {
  // On an element the row does not apply to the value shadows the accessor.
  if (!row_applies(magic, el)) {
    define_shadow(ctx, this_val, row->attr, value, 0);
    return JS_UNDEFINED;
  }
  int on = JS_ToBool(ctx, value);
  if (on < 0) return JS_EXCEPTION;
  int was = kx_element_get_attr(el, row->attr) != NULL;
  kx_js *js = kx_js_from_context(ctx);
  write_recorded(ctx, el, row->attr, on ? "" : NULL);
  if (magic == KX_RF_open && named(el, "details") && was != on)
    kx_js_details_toggle_open(js, el, on);
  return JS_UNDEFINED;
}

static JSValue set_int(JSContext *ctx, kx_node *el, const kx_reflect_def *row, JSValueConst value) {
  int32_t n = 0;
  if (JS_ToInt32(ctx, &n, value) < 0) return JS_EXCEPTION;
  if (n < row->b) n = row->b;
  if (n > row->c) n = row->c;
  char text[16];
  g_snprintf(text, sizeof text, "%d", n);
  write_recorded(ctx, el, row->attr, text);
  return JS_UNDEFINED;
}

static JSValue set_enum(JSContext *ctx, kx_node *el, const kx_reflect_def *row, JSValueConst value) {
  // Only an attribute whose absence means null is removed by null; the
  // others store what they are given and check keywords when read.
  if (!row->keywords->missing && (JS_IsNull(value) || JS_IsUndefined(value))) {
    write_recorded(ctx, el, row->attr, NULL);
    return JS_UNDEFINED;
  }
  return write_string(ctx, el, row->attr, value);
}

JSValue kx_reflect_set(JSContext *ctx, JSValueConst this_val, JSValueConst value, int magic) {
  const kx_reflect_def *row = row_at(magic);
  kx_node *el = element_of(this_val);
  if (!row || !el) return JS_UNDEFINED;
  // The part setters never change the URL: the value shadows the part.
  if (row->kind == KX_REFL_URL_PART && row->a != KX_PART_HREF) {
    static const char *const keys[] = {"href",     "protocol", "host",   "hostname", "port",
                                       "pathname", "search",   "hash",   "origin"};
    define_shadow(ctx, this_val, keys[row->a], value, 1);
    return JS_UNDEFINED;
  }
  switch (row->kind) {
    case KX_REFL_STRING:
    case KX_REFL_URL: return set_string(ctx, this_val, el, row, value, magic);
    case KX_REFL_READONLY: return JS_UNDEFINED;
    case KX_REFL_BOOL: return set_bool(ctx, this_val, el, row, value, magic);
    case KX_REFL_INT: return set_int(ctx, el, row, value);
    case KX_REFL_ENUM: return set_enum(ctx, el, row, value);
    case KX_REFL_RANGE:
      if (named(el, "meter") || (named(el, "progress") && row->a == 1))
        return set_double_attr(ctx, el, row->attr, value);
      return write_string(ctx, el, row->attr, value);
    case KX_REFL_URL_PART:
    case KX_REFL_TYPE: return write_string(ctx, el, row->attr, value);
    case KX_REFL_LIST:
      if (is_custom(el)) define_shadow(ctx, this_val, "list", value, 1);
      return JS_UNDEFINED;
    case KX_REFL_TRANSLATE: {
      int on = JS_ToBool(ctx, value);
      if (on < 0) return JS_EXCEPTION;
      write_recorded(ctx, el, row->attr, on ? "yes" : "no");
      return JS_UNDEFINED;
    }
  }
  return JS_UNDEFINED;
}

// ---------------------------------------------------------------------------
// Interface table: one accessor per row, the row index as magic
// ---------------------------------------------------------------------------

// The node kinds a row applies to: the URL parts belong to links, the list
// attribute to inputs and a boolean row to the kinds of its `a` column
// (async to scripts); every other row reflects on any element.
static constexpr uint32_t reflect_on(kx_reflect_kind kind, int32_t a) {
  return kind == KX_REFL_URL_PART                ? KX_ON_LINK
         : kind == KX_REFL_LIST                  ? KX_ON_INPUT
         : kind == KX_REFL_BOOL && a != 0        ? (uint32_t)a
                                                 : KX_ON_ELEMENT;
}

#define KX_REFLECT_MEMBER(prop, attr, kind, a, b, c, kw)                                 \
  KX_DEF_ACCESSOR_MAGIC(#prop, kx_reflect_get, kx_reflect_set, KX_RF_##prop, \
                        reflect_on(kind, a)),

static const kx_member k_reflect_members[] = {KX_REFLECT_ROWS(KX_REFLECT_MEMBER)};
#undef KX_REFLECT_MEMBER

const kx_interface kx_reflect_interface =
    KX_INTERFACE("HTMLElement (reflected attributes)", KX_ON_ELEMENT, k_reflect_members);
