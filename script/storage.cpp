// Storage areas, the Storage class behind localStorage and sessionStorage
// (methods and properties that map to items), and the files that keep each
// origin's localStorage items between pages and processes.
#include <errno.h>
#include <string.h>

#include <glib/gstdio.h>

#include "url/kx_url.h"
#include "script/script_internal.h"

static const size_t QUOTA_BYTES = 5u * 1024u * 1024u;
static const guint WRITE_BEHIND_MS = 1000;
static const char *const GROUP_META = "meta";
static const char *const GROUP_STORAGE = "storage";

// ---------------------------------------------------------------------------
// Storage areas
// ---------------------------------------------------------------------------

struct kx_storage_item {
  char *key;  // owned, NUL-terminated after key_len bytes
  size_t key_len;
  char *value;  // owned, NUL-terminated after value_len bytes
  size_t value_len;
};

struct kx_storage_area {
  GHashTable *index;  // kx_storage_item* (compared by key bytes) -> the same item
  GPtrArray *items;   // owned kx_storage_item*, insertion order
  size_t bytes;       // key and value bytes of every item
};

static guint item_hash(gconstpointer p) {
  const kx_storage_item *item = (const kx_storage_item *)p;
  guint h = 2166136261u;
  for (size_t i = 0; i < item->key_len; i++) h = (h ^ (unsigned char)item->key[i]) * 16777619u;
  return h;
}

static gboolean item_equal(gconstpointer a, gconstpointer b) {
  const kx_storage_item *x = (const kx_storage_item *)a, *y = (const kx_storage_item *)b;
  return x->key_len == y->key_len && memcmp(x->key, y->key, x->key_len) == 0;
}

static void item_free(gpointer p) {
  kx_storage_item *item = (kx_storage_item *)p;
  g_free(item->key);
  g_free(item->value);
  g_free(item);
}

kx_storage_area *kx_storage_area_new(void) {
  kx_storage_area *area = g_new0(kx_storage_area, 1);
  area->index = g_hash_table_new(item_hash, item_equal);
  area->items = g_ptr_array_new_with_free_func(item_free);
  return area;
}

void kx_storage_area_free(kx_storage_area *area) {
  if (!area) return;
  g_hash_table_destroy(area->index);
  g_ptr_array_free(area->items, TRUE);
  g_free(area);
}

void kx_storage_area_clear(kx_storage_area *area) {
  if (!area) return;
  g_hash_table_remove_all(area->index);
  g_ptr_array_set_size(area->items, 0);
  area->bytes = 0;
}

uint32_t kx_storage_area_length(const kx_storage_area *area) {
  return area ? area->items->len : 0;
}

static kx_storage_item *area_find(const kx_storage_area *area, const char *key, size_t key_len) {
  kx_storage_item probe = {(char *)key, key_len, NULL, 0};
  return (kx_storage_item *)g_hash_table_lookup(area->index, &probe);
}

// Sets an item; 1 when the area changed, 0 when it already held that
// value, -1 when the quota would be passed (nothing changed).
static int area_set(kx_storage_area *area, const char *key, size_t key_len, const char *value,
                    size_t value_len) {
  kx_storage_item *item = area_find(area, key, key_len);
  size_t bytes = item ? area->bytes - item->value_len + value_len
                      : area->bytes + key_len + value_len;
  if (bytes > QUOTA_BYTES) return -1;
  if (item) {
    if (item->value_len == value_len && memcmp(item->value, value, value_len) == 0) return 0;
    g_free(item->value);
  } else {
    item = g_new0(kx_storage_item, 1);
    item->key = (char *)g_malloc(key_len + 1);
    memcpy(item->key, key, key_len);
    item->key[key_len] = '\0';
    item->key_len = key_len;
    g_ptr_array_add(area->items, item);
    g_hash_table_add(area->index, item);
  }
  item->value = (char *)g_malloc(value_len + 1);
  memcpy(item->value, value, value_len);
  item->value[value_len] = '\0';
  item->value_len = value_len;
  area->bytes = bytes;
  return 1;
}

// 1 when an item was removed.
static int area_remove(kx_storage_area *area, const char *key, size_t key_len) {
  kx_storage_item *item = area_find(area, key, key_len);
  if (!item) return 0;
  g_hash_table_remove(area->index, item);
  area->bytes -= item->key_len + item->value_len;
  g_ptr_array_remove(area->items, item);  // frees it
  return 1;
}

const char *kx_storage_area_get(const kx_storage_area *area, const char *key) {
  if (!area || !key) return NULL;
  kx_storage_item *item = area_find(area, key, strlen(key));
  return item ? item->value : NULL;
}

int kx_storage_area_set(kx_storage_area *area, const char *key, const char *value) {
  if (!area || !key || !value) return 0;
  return area_set(area, key, strlen(key), value, strlen(value)) >= 0;
}

void kx_storage_area_assign(kx_storage_area *area, const kx_storage_area *from) {
  if (!area || area == from) return;
  kx_storage_area_clear(area);
  if (!from) return;
  for (guint i = 0; i < from->items->len; i++) {
    const kx_storage_item *item = (const kx_storage_item *)from->items->pdata[i];
    area_set(area, item->key, item->key_len, item->value, item->value_len);
  }
}

kx_storage_area *kx_storage_area_copy(const kx_storage_area *area) {
  if (!area) return NULL;
  kx_storage_area *copy = kx_storage_area_new();
  kx_storage_area_assign(copy, area);
  return copy;
}

// ---------------------------------------------------------------------------
// The Storage class
// ---------------------------------------------------------------------------

static kx_storage_area *storage_of(JSValueConst obj) {
  return (kx_storage_area *)JS_GetOpaque(obj, kx_js_class_id(KX_JS_CLASS_STORAGE));
}

// Records a change of `area`: the context's localStorage becomes dirty.
static void area_changed(JSContext *ctx, kx_storage_area *area) {
  kx_js *js = kx_js_from_context(ctx);
  if (js && area == js->local_storage) js->ls_dirty = 1;
}

static JSValue illegal_invocation(JSContext *ctx) {
  return JS_ThrowTypeError(ctx, "Illegal invocation");
}

static JSValue throw_quota_exceeded(JSContext *ctx) {
  static const char message[] = "The quota has been exceeded.";
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue ctor = JS_GetPropertyStr(ctx, global, "DOMException");
  JS_FreeValue(ctx, global);
  JSValue error = JS_UNDEFINED;
  if (JS_IsConstructor(ctx, ctor)) {
    JSValue args[2] = {JS_NewString(ctx, message), JS_NewString(ctx, "QuotaExceededError")};
    error = JS_CallConstructor(ctx, ctor, 2, args);
    JS_FreeValue(ctx, args[0]);
    JS_FreeValue(ctx, args[1]);
  }
  JS_FreeValue(ctx, ctor);
  if (JS_IsException(error)) JS_FreeValue(ctx, JS_GetException(ctx));
  if (!JS_IsObject(error)) {
    JS_FreeValue(ctx, error);
    error = JS_NewError(ctx);
    JS_SetPropertyStr(ctx, error, "name", JS_NewString(ctx, "QuotaExceededError"));
    JS_SetPropertyStr(ctx, error, "message", JS_NewString(ctx, message));
    JS_SetPropertyStr(ctx, error, "code", JS_NewInt32(ctx, 22));
  }
  return JS_Throw(ctx, error);
}

// Converts `value` with the engine's ToString; NULL with an exception.
static const char *to_text(JSContext *ctx, JSValueConst value, size_t *len) {
  return JS_ToCStringLen(ctx, len, value);
}

// Sets an item from script values; -1 with an exception pending.
static int storage_set(JSContext *ctx, kx_storage_area *area, JSValueConst key,
                       JSValueConst value) {
  size_t key_len = 0, value_len = 0;
  const char *k = to_text(ctx, key, &key_len);
  if (!k) return -1;
  const char *v = to_text(ctx, value, &value_len);
  if (!v) {
    JS_FreeCString(ctx, k);
    return -1;
  }
  int changed = area_set(area, k, key_len, v, value_len);
  JS_FreeCString(ctx, k);
  JS_FreeCString(ctx, v);
  if (changed < 0) {
    throw_quota_exceeded(ctx);
    return -1;
  }
  if (changed) area_changed(ctx, area);
  return 0;
}

static JSValue kx_storage_get_item(JSContext *ctx, JSValueConst this_val, int argc,
                                   JSValueConst *argv) {
  kx_storage_area *area = storage_of(this_val);
  if (!area) return illegal_invocation(ctx);
  size_t len = 0;
  const char *key = to_text(ctx, argc >= 1 ? argv[0] : JS_UNDEFINED, &len);
  if (!key) return JS_EXCEPTION;
  kx_storage_item *item = area_find(area, key, len);
  JS_FreeCString(ctx, key);
  return item ? JS_NewStringLen(ctx, item->value, item->value_len) : JS_NULL;
}

static JSValue kx_storage_set_item(JSContext *ctx, JSValueConst this_val, int argc,
                                   JSValueConst *argv) {
  kx_storage_area *area = storage_of(this_val);
  if (!area) return illegal_invocation(ctx);
  if (storage_set(ctx, area, argc >= 1 ? argv[0] : JS_UNDEFINED,
                  argc >= 2 ? argv[1] : JS_UNDEFINED) < 0)
    return JS_EXCEPTION;
  return JS_UNDEFINED;
}

static JSValue kx_storage_remove_item(JSContext *ctx, JSValueConst this_val, int argc,
                                      JSValueConst *argv) {
  kx_storage_area *area = storage_of(this_val);
  if (!area) return illegal_invocation(ctx);
  size_t len = 0;
  const char *key = to_text(ctx, argc >= 1 ? argv[0] : JS_UNDEFINED, &len);
  if (!key) return JS_EXCEPTION;
  if (area_remove(area, key, len)) area_changed(ctx, area);
  JS_FreeCString(ctx, key);
  return JS_UNDEFINED;
}

static JSValue kx_storage_clear(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv) {
  (void)argc, (void)argv;
  kx_storage_area *area = storage_of(this_val);
  if (!area) return illegal_invocation(ctx);
  if (area->items->len > 0) {
    kx_storage_area_clear(area);
    area_changed(ctx, area);
  }
  return JS_UNDEFINED;
}

static JSValue kx_storage_key(JSContext *ctx, JSValueConst this_val, int argc,
                              JSValueConst *argv) {
  kx_storage_area *area = storage_of(this_val);
  if (!area) return illegal_invocation(ctx);
  double index = 0;
  if (argc >= 1 && JS_ToFloat64(ctx, &index, argv[0]) < 0) return JS_EXCEPTION;
  if (!(index >= 0) || index >= (double)area->items->len) return JS_NULL;
  const kx_storage_item *item = (const kx_storage_item *)area->items->pdata[(guint)index];
  return JS_NewStringLen(ctx, item->key, item->key_len);
}

static JSValue kx_storage_length(JSContext *ctx, JSValueConst this_val) {
  kx_storage_area *area = storage_of(this_val);
  if (!area) return illegal_invocation(ctx);
  return JS_NewUint32(ctx, area->items->len);
}

static const JSCFunctionListEntry kx_storage_proto_funcs[] = {
    JS_CFUNC_DEF("getItem", 1, kx_storage_get_item),
    JS_CFUNC_DEF("setItem", 2, kx_storage_set_item),
    JS_CFUNC_DEF("removeItem", 1, kx_storage_remove_item),
    JS_CFUNC_DEF("clear", 0, kx_storage_clear),
    JS_CFUNC_DEF("key", 1, kx_storage_key),
    JS_CGETSET_DEF("length", kx_storage_length, NULL),
};

// Items show as own properties of the Storage object, except names that
// the prototype chain has (getItem, length, toString, ...): those read the
// prototype's member, while assigning to them still sets the item.

// The item key an atom names (owned by the engine: JS_FreeCString), or NULL
// for symbols.
static const char *atom_key(JSContext *ctx, JSAtom atom, size_t *len) {
  JSValue name = JS_AtomToValue(ctx, atom);
  int symbol = JS_IsSymbol(name);
  JS_FreeValue(ctx, name);
  if (symbol) return NULL;
  const char *key = JS_AtomToCStringLen(ctx, len, atom);
  if (!key) JS_FreeValue(ctx, JS_GetException(ctx));
  return key;
}

static int on_prototype(JSContext *ctx, JSValueConst obj, JSAtom atom) {
  JSValue proto = JS_GetPrototype(ctx, obj);
  int found = JS_IsObject(proto) ? JS_HasProperty(ctx, proto, atom) : 0;
  JS_FreeValue(ctx, proto);
  if (found < 0) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return 0;
  }
  return found;
}

// The item named by `atom` when it shows as an own property, else NULL.
static kx_storage_item *visible_item(JSContext *ctx, JSValueConst obj, JSAtom atom) {
  kx_storage_area *area = storage_of(obj);
  if (!area) return NULL;
  size_t len = 0;
  const char *key = atom_key(ctx, atom, &len);
  if (!key) return NULL;
  kx_storage_item *item = area_find(area, key, len);
  JS_FreeCString(ctx, key);
  if (item && on_prototype(ctx, obj, atom)) return NULL;
  return item;
}

static int storage_get_own_property(JSContext *ctx, JSPropertyDescriptor *desc,
                                    JSValueConst obj, JSAtom prop) {
  kx_storage_item *item = visible_item(ctx, obj, prop);
  if (!item) return 0;
  if (desc) {
    desc->flags = JS_PROP_ENUMERABLE | JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE;
    desc->value = JS_NewStringLen(ctx, item->value, item->value_len);
    desc->getter = JS_UNDEFINED;
    desc->setter = JS_UNDEFINED;
  }
  return 1;
}

static int storage_get_own_property_names(JSContext *ctx, JSPropertyEnum **ptab, uint32_t *plen,
                                          JSValueConst obj) {
  *ptab = NULL;
  *plen = 0;
  kx_storage_area *area = storage_of(obj);
  guint count = area ? area->items->len : 0;
  JSPropertyEnum *tab = (JSPropertyEnum *)js_mallocz(ctx, sizeof(JSPropertyEnum) * (count + 1));
  if (!tab) return -1;
  uint32_t n = 0;
  for (guint i = 0; i < count; i++) {
    const kx_storage_item *item = (const kx_storage_item *)area->items->pdata[i];
    JSAtom atom = JS_NewAtomLen(ctx, item->key, item->key_len);
    if (atom == JS_ATOM_NULL) {
      JS_FreeValue(ctx, JS_GetException(ctx));
      continue;
    }
    if (on_prototype(ctx, obj, atom)) {
      JS_FreeAtom(ctx, atom);
      continue;
    }
    tab[n].atom = atom;
    tab[n].is_enumerable = true;
    n++;
  }
  *ptab = tab;
  *plen = n;
  return 0;
}

static int storage_delete_property(JSContext *ctx, JSValueConst obj, JSAtom prop) {
  kx_storage_area *area = storage_of(obj);
  kx_storage_item *item = visible_item(ctx, obj, prop);
  if (!area || !item) return 1;
  if (area_remove(area, item->key, item->key_len)) area_changed(ctx, area);
  return 1;
}

// Sets the item `prop` to the text of `value`; -1 with an exception.
static int storage_set_named(JSContext *ctx, JSValueConst obj, JSAtom prop, JSValueConst value) {
  kx_storage_area *area = storage_of(obj);
  if (!area) return 1;
  JSValue name = JS_AtomToValue(ctx, prop);
  if (JS_IsSymbol(name)) {
    // Symbol-named properties are not items and are not kept.
    JS_FreeValue(ctx, name);
    return 1;
  }
  int rc = storage_set(ctx, area, name, value);
  JS_FreeValue(ctx, name);
  return rc < 0 ? -1 : 1;
}

static int storage_define_own_property(JSContext *ctx, JSValueConst this_obj, JSAtom prop,
                                       JSValueConst val, JSValueConst getter,
                                       JSValueConst setter, int flags) {
  (void)getter, (void)setter;
  if (flags & (JS_PROP_HAS_GET | JS_PROP_HAS_SET)) {
    if (flags & JS_PROP_THROW) {
      JS_ThrowTypeError(ctx, "Storage items cannot be accessors");
      return -1;
    }
    return 0;
  }
  if (!(flags & JS_PROP_HAS_VALUE)) return 1;
  return storage_set_named(ctx, this_obj, prop, val);
}

static int storage_set_property(JSContext *ctx, JSValueConst obj, JSAtom atom, JSValueConst value,
                                JSValueConst receiver, int flags) {
  (void)receiver, (void)flags;
  return storage_set_named(ctx, obj, atom, value);
}

static JSClassExoticMethods kx_storage_exotic = {
    storage_get_own_property,
    storage_get_own_property_names,
    storage_delete_property,
    storage_define_own_property,
    NULL,
    NULL,
    storage_set_property,
};

void js_storage_class_define(void) {
  JSClassDef def = {};
  def.class_name = "Storage";
  def.exotic = &kx_storage_exotic;
  kx_js_class_define(KX_JS_CLASS_STORAGE, &def);
}

void js_install_storage_class(kx_js *js, JSContext *ctx) {
  (void)js;
  JSValue proto = JS_NewObject(ctx);
  JS_SetPropertyFunctionList(ctx, proto, kx_storage_proto_funcs,
                             (int)G_N_ELEMENTS(kx_storage_proto_funcs));
  JS_SetClassProto(ctx, kx_js_class_id(KX_JS_CLASS_STORAGE), proto);
}

static JSValue storage_object(JSContext *ctx, kx_storage_area *area) {
  JSValue obj = JS_NewObjectClass(ctx, (int)kx_js_class_id(KX_JS_CLASS_STORAGE));
  if (!JS_IsException(obj)) JS_SetOpaque(obj, area);
  return obj;
}

void js_install_storage_objects(kx_js *js, JSContext *ctx, JSValueConst global) {
  if (!js->local_storage) js->local_storage = kx_storage_area_new();
  if (!js->session_storage) js->session_storage = kx_storage_area_new();
  js->ls_disabled = kx_config_path() && !kx_config_get()->local_storage_enabled;
  JS_SetPropertyStr(ctx, global, "localStorage", storage_object(ctx, js->local_storage));
  JS_SetPropertyStr(ctx, global, "sessionStorage", storage_object(ctx, js->session_storage));
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

static char *storage_dir(void) {
  return g_build_filename(g_get_user_data_dir(), "kestrava", "localstorage", NULL);
}

char *kx_storage_path_for_origin(const char *origin) {
  if (!origin || !*origin) return NULL;
  char *digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, origin, -1);
  char *name = g_strconcat(digest, ".ini", NULL);
  char *dir = storage_dir();
  char *path = g_build_filename(dir, name, NULL);
  g_free(dir);
  g_free(name);
  g_free(digest);
  return path;
}

// Makes the folder (with its parents), mode 0700.
static void make_storage_dir(void) {
  char *dir = storage_dir();
  g_mkdir_with_parents(dir, 0700);
  g_chmod(dir, 0700);
  g_free(dir);
}

// 1 when a key file can hold `key` as a key: valid UTF-8 without NUL,
// line breaks, "=", "[" or "]", not empty and without surrounding blanks.
static int key_writable(const kx_storage_item *item) {
  const char *k = item->key;
  size_t n = item->key_len;
  if (n == 0 || strlen(k) != n || !g_utf8_validate(k, (gssize)n, NULL)) return 0;
  if (g_ascii_isspace(k[0]) || g_ascii_isspace(k[n - 1])) return 0;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)k[i];
    if (c < 0x20 || c == '=' || c == '[' || c == ']') return 0;
  }
  return 1;
}

// The key-file form of a value: backslashes, line breaks and tabs escaped,
// and blanks at either end as "\s" so that reading keeps them. NULL when
// the value cannot be written (not UTF-8, or an embedded NUL).
static char *escape_value(const kx_storage_item *item) {
  const char *v = item->value;
  size_t n = item->value_len;
  if (strlen(v) != n || !g_utf8_validate(v, (gssize)n, NULL)) return NULL;
  size_t lead = 0, trail = 0;
  while (lead < n && v[lead] == ' ') lead++;
  while (trail < n - lead && v[n - 1 - trail] == ' ') trail++;
  GString *out = g_string_sized_new(n + 8);
  for (size_t i = 0; i < n; i++) {
    char c = v[i];
    if (c == ' ' && (i < lead || i >= n - trail))
      g_string_append(out, "\\s");
    else if (c == '\\')
      g_string_append(out, "\\\\");
    else if (c == '\n')
      g_string_append(out, "\\n");
    else if (c == '\r')
      g_string_append(out, "\\r");
    else if (c == '\t')
      g_string_append(out, "\\t");
    else
      g_string_append_c(out, c);
  }
  return g_string_free(out, FALSE);
}

static void read_items(kx_js *js) {
  GKeyFile *file = g_key_file_new();
  if (g_key_file_load_from_file(file, js->ls_path, G_KEY_FILE_NONE, NULL)) {
    gsize count = 0;
    gchar **keys = g_key_file_get_keys(file, GROUP_STORAGE, &count, NULL);
    for (gsize i = 0; keys && i < count; i++) {
      gchar *value = g_key_file_get_string(file, GROUP_STORAGE, keys[i], NULL);
      if (value) area_set(js->local_storage, keys[i], strlen(keys[i]), value, strlen(value));
      g_free(value);
    }
    g_strfreev(keys);
  }
  g_key_file_free(file);
}

static void write_items(kx_js *js) {
  GKeyFile *file = g_key_file_new();
  if (js->ls_origin) g_key_file_set_string(file, GROUP_META, "origin", js->ls_origin);
  kx_storage_area *area = js->local_storage;
  for (guint i = 0; area && i < area->items->len; i++) {
    const kx_storage_item *item = (const kx_storage_item *)area->items->pdata[i];
    if (!key_writable(item)) continue;
    char *value = escape_value(item);
    if (!value) continue;
    g_key_file_set_value(file, GROUP_STORAGE, item->key, value);
    g_free(value);
  }
  gsize length = 0;
  gchar *data = g_key_file_to_data(file, &length, NULL);
  g_key_file_free(file);
  make_storage_dir();
  GError *error = NULL;
  // Written under a temporary name and renamed over the old file.
  if (!g_file_set_contents_full(js->ls_path, data ? data : "", data ? (gssize)length : 0,
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
    g_warning("local storage: failed to write %s: %s", js->ls_path,
              error ? error->message : "unknown error");
    g_clear_error(&error);
  }
  g_chmod(js->ls_path, 0600);
  g_free(data);
}

void kx_storage_flush(kx_js *js) {
  if (!js) return;
  if (js->ls_flush_timer) g_source_remove(js->ls_flush_timer);
  js->ls_flush_timer = 0;
  if (!js->ls_dirty || !js->ls_path) return;
  if (!js->ls_disabled) write_items(js);
  js->ls_dirty = 0;
}

static gboolean kx_storage_flush_timer(gpointer data) {
  kx_js *js = (kx_js *)data;
  js->ls_flush_timer = 0;
  kx_storage_flush(js);
  return G_SOURCE_REMOVE;
}

void js_storage_arm_write_behind(kx_js *js) {
  if (!js || !js->ls_dirty || js->ls_disabled || js->ls_flush_timer || !js->ls_path) return;
  js->ls_flush_timer = g_timeout_add(WRITE_BEHIND_MS, kx_storage_flush_timer, js);
}

void kx_storage_load_for_url(kx_js *js, const char *url) {
  if (!js) return;
  if (!js->local_storage) js->local_storage = kx_storage_area_new();
  if (js->ls_disabled) {
    kx_storage_area_clear(js->local_storage);
    js->ls_dirty = 0;
    return;
  }
  char *origin = url ? kx_url_origin_from(url) : NULL;
  if (g_strcmp0(origin, js->ls_origin) == 0) {
    g_free(origin);
    return;
  }
  kx_storage_flush(js);
  kx_storage_area_clear(js->local_storage);
  js->ls_dirty = 0;
  g_free(js->ls_origin);
  g_free(js->ls_path);
  js->ls_origin = origin;
  js->ls_path = NULL;
  if (origin && *origin) {
    js->ls_path = kx_storage_path_for_origin(origin);
    make_storage_dir();
    read_items(js);
  }
}

void js_storage_teardown(kx_js *js) {
  if (js->ls_flush_timer) g_source_remove(js->ls_flush_timer);
  js->ls_flush_timer = 0;
  kx_storage_area_free(js->local_storage);
  kx_storage_area_free(js->session_storage);
  js->local_storage = NULL;
  js->session_storage = NULL;
  g_free(js->ls_origin);
  g_free(js->ls_path);
  js->ls_origin = NULL;
  js->ls_path = NULL;
}
