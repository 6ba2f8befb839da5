// Attribute members of node wrappers, the popover methods, node comparison
// and the character-data members of text and comment nodes. Every
// attribute change made on behalf of a script that others must hear about
// goes through kx_attr_write_recorded.
#include "bindings/bindings_internal.h"

#include <string.h>

#include <string>
#include <unordered_map>
#include <vector>

// Backs the script members of node wrappers: attribute access, the live `attributes` map,
// popovers, node comparison and character data. A member turns `this` into a kx_node, converts its
// arguments (which can run page code), changes or reads the node and answers with a JS value. A
// wrong kind of node, a missing argument or a failed conversion mostly gives an empty answer, with
// drop_exception clearing the error. Attribute changes end in kx_attr_note_change, which marks the
// document as mutated and records the old value, so that value has to be copied before the write.
// The map watches the element's attr_serial and rebuilds its entries at the next read after a
// change.
#define UNUSED_ARGS \
  (void)argc;       \
  (void)argv

// ---------------------------------------------------------------------------
// Recorded attribute writes
// ---------------------------------------------------------------------------

static kx_node *element_of(JSContext *ctx, JSValueConst this_val) {
  // Text and comment nodes have wrappers too, so the kind is checked here and the attribute
  // members need to test only for NULL.
  kx_node *node = kx_this_node(ctx, this_val);
  return node && node->kind == KX_NODE_ELEMENT ? node : NULL;
}

// The bookkeeping after `name` of `el` changed from `old_value` (NULL:
// absent) to its current value: the mutated flag, for id and class the
// DOM generation and the document's indexes, and the "attributes" record.
void kx_attr_note_change(kx_js *js, kx_node *el, const char *name, const char *old_value) {
  // Without a script context there is nobody to tell, so the tree change stands alone and this
  // does nothing.
  if (!js || !el || !name) return;
  js->dom_mutated = 1;
  kx_js_record_attr_change(js, el, name, old_value);
}

// Writes one attribute and reports it; a NULL `value` removes it. Removing an absent attribute is
// no change and reports nothing, while setting the value it already has is still reported.
void kx_attr_write_recorded(kx_js *js, kx_node *el, const char *name, const char *value) {
  if (!el || el->kind != KX_NODE_ELEMENT || !name) return;
  const char *current = kx_element_get_attr(el, name);
  if (!value && !current) return;
  // The copy is taken before the write, which may release the string `current` points to. g_strdup
  // gives NULL for NULL, so an absent attribute stays distinct from an empty one in the record.
  char *old_value = g_strdup(current);
  if (value)
    kx_element_set_attr(el, name, value);
  else
    kx_element_remove_attr(el, name);
  kx_attr_note_change(js, el, name, old_value);
  // This comes after the write and its record, so whatever reacts here finds the new value on the
  // element. `old_value` must live until it returns.
  kx_ce_attr_changed(js, el, name, old_value, value);
  g_free(old_value);
}

// Converts `value` to a UTF-8 string the caller frees with g_free; NULL
// with an exception pending when it does not convert.
static char *to_string_dup(JSContext *ctx, JSValueConst value) {
  // Converting an object calls its toString, so page code can run here. The result is copied into
  // GLib memory so that callers free it with g_free and need no context for it.
  const char *text = JS_ToCString(ctx, value);
  if (!text) return NULL;
  char *out = g_strdup(text);
  JS_FreeCString(ctx, text);
  return out;
}

// A conversion that throws makes a member give its empty answer.
static JSValue drop_exception(JSContext *ctx, JSValue answer) {
  // Clears the pending exception and passes `answer` through with its ownership, so a caller can
  // return the result directly. With no exception pending it changes nothing.
  if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
  return answer;
}


// ---------------------------------------------------------------------------
// Attribute methods
// ---------------------------------------------------------------------------

JSValue kx_attr_get(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_node *el = element_of(ctx, this_val);
  if (!el || argc < 1) return JS_NULL;
  char *name = to_string_dup(ctx, argv[0]);
  if (!name) return drop_exception(ctx, JS_NULL);
  // `value` points into the element's attribute and not into `name`, which is why the name can be
  // freed before the value is turned into a JS string.
  const char *value = kx_element_get_attr(el, name);
  g_free(name);
  return value ? JS_NewString(ctx, value) : JS_NULL;
}

JSValue kx_attr_has(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_node *el = element_of(ctx, this_val);
  if (!el || argc < 1) return JS_FALSE;
  char *name = to_string_dup(ctx, argv[0]);
  if (!name) return drop_exception(ctx, JS_FALSE);
  int has = kx_element_get_attr(el, name) != NULL;
  g_free(name);
  return JS_NewBool(ctx, has);
}

// The write behind setAttribute. It stores and records the value first and only then starts what
// the attribute causes, so the toggle or load code sees the element already changed.
static void set_attribute(JSContext *ctx, kx_node *el, const char *name, const char *value) {
  kx_js *js = kx_js_from_context(ctx);
  // Read before the write, because afterwards the attribute is there in any case. It lets `open`
  // on a details element report an opening only when it goes from absent to present.
  int existed = kx_element_get_attr(el, name) != NULL;
  char *old_value = g_strdup(kx_element_get_attr(el, name));
  kx_element_set_attr(el, name, value);
  kx_attr_note_change(js, el, name, old_value);
  g_free(old_value);
  if (!js) return;
  if (g_ascii_strcasecmp(name, "open") == 0 && !existed && kx_node_is_element_named(el, "details"))
    kx_js_details_toggle_open(js, el, 1);
  // There is no test for an equal value: setting `src` again to the same address starts the image
  // load again, and the iframe case below likewise schedules a load each time.
  if (g_ascii_strcasecmp(name, "src") == 0 && kx_node_is_element_named(el, "img"))
    kx_js_start_image_load(js, el, value);
  if ((g_ascii_strcasecmp(name, "src") == 0 || g_ascii_strcasecmp(name, "srcdoc") == 0) &&
      kx_node_is_element_named(el, "iframe"))
    kx_js_schedule_iframe_load(js, el);
}

JSValue kx_attr_set(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_node *el = element_of(ctx, this_val);
  if (!el || argc < 2) return JS_UNDEFINED;
  char *name = to_string_dup(ctx, argv[0]);
  // The value is converted only if the name was, so the second conversion never runs with an
  // exception pending. If either fails, `value` is NULL, the element stays untouched and both
  // g_free calls accept NULL.
  char *value = name ? to_string_dup(ctx, argv[1]) : NULL;
  if (value) set_attribute(ctx, el, name, value);
  g_free(name);
  g_free(value);
  return drop_exception(ctx, JS_UNDEFINED);
}

// Removes the attribute whose name matches byte for byte, records the old value and, for `open` on
// a details element, reports the closing. If there is no such attribute it returns before any of
// that.
static void remove_attribute_exact(JSContext *ctx, kx_node *el, const char *name) {
  // The attribute of exactly this name: an earlier one may differ only in
  // case.
  kx_attr *a = kx_element_find_attr(el, name);
  // The search goes on from the first hit until the spelling agrees. If the lookup for `viewbox`
  // stops at `viewBox`, the loop passes over it and takes a later `viewbox`, or ends with NULL and
  // nothing is removed.
  if (a && strcmp(a->name, name) != 0)
    for (a = a->next; a && strcmp(a->name, name) != 0;) a = a->next;
  if (!a) return;
  // Copied before unlinking, since the attribute must not be read once it has left the list.
  char *old_value = g_strdup(a->value);
  kx_element_unlink_attr(el, a);
  kx_js *js = kx_js_from_context(ctx);
  kx_attr_note_change(js, el, name, old_value);
  g_free(old_value);
  if (js && g_ascii_strcasecmp(name, "open") == 0 && kx_node_is_element_named(el, "details"))
    kx_js_details_toggle_open(js, el, 0);
}

JSValue kx_attr_remove(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_node *el = element_of(ctx, this_val);
  if (!el || argc < 1) return JS_UNDEFINED;
  char *name = to_string_dup(ctx, argv[0]);
  if (!name) return drop_exception(ctx, JS_UNDEFINED);
  remove_attribute_exact(ctx, el, name);
  g_free(name);
  return JS_UNDEFINED;
}

JSValue kx_attr_toggle(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_node *el = element_of(ctx, this_val);
  if (!el || argc < 1) return JS_FALSE;
  char *name = to_string_dup(ctx, argv[0]);
  if (!name) return drop_exception(ctx, JS_FALSE);
  int present = kx_element_get_attr(el, name) != NULL;
  // Without a second argument the state flips; with one, its truth value is the wanted state. For
  // a present attribute, toggle(name) gives wanted 0, removes it and answers false, while
  // toggle(name, true) writes nothing and answers true.
  int wanted = argc > 1 ? JS_ToBool(ctx, argv[1]) : !present;
  // JS_ToBool answers -1 when it fails; that is taken as false.
  if (wanted < 0) wanted = 0;
  kx_js *js = kx_js_from_context(ctx);
  if (wanted && !present) kx_attr_write_recorded(js, el, name, "");
  if (!wanted && present) kx_attr_write_recorded(js, el, name, NULL);
  g_free(name);
  return JS_NewBool(ctx, wanted);
}

// The NS variants ignore the namespace and act on the qualified name.
JSValue kx_attr_get_ns(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  // `argv + 1` steps over the namespace, so the plain method finds the qualified name as its first
  // argument. Too few arguments give the empty answer instead of an error, here and in the three
  // variants below.
  return argc < 2 ? JS_NULL : kx_attr_get(ctx, this_val, 1, argv + 1);
}

JSValue kx_attr_has_ns(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  return argc < 2 ? JS_FALSE : kx_attr_has(ctx, this_val, 1, argv + 1);
}

JSValue kx_attr_set_ns(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  return argc < 3 ? JS_UNDEFINED : kx_attr_set(ctx, this_val, 2, argv + 1);
}

JSValue kx_attr_remove_ns(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  return argc < 2 ? JS_UNDEFINED : kx_attr_remove(ctx, this_val, 1, argv + 1);
}

JSValue kx_attr_names(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  UNUSED_ARGS;
  JSValue out = JS_NewArray(ctx);
  kx_node *el = element_of(ctx, this_val);
  if (!el || JS_IsException(out)) return out;
  uint32_t i = 0;
  // Names come in list order and with their stored spelling. JS_SetPropertyUint32 takes over the
  // new string, so nothing is freed here.
  for (kx_attr *a = el->attrs; a; a = a->next)
    JS_SetPropertyUint32(ctx, out, i++, JS_NewString(ctx, a->name));
  return out;
}

JSValue kx_attr_has_any(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  UNUSED_ARGS;
  kx_node *el = element_of(ctx, this_val);
  return JS_NewBool(ctx, el && el->attrs);
}

// A snapshot object of one attribute of `el`. Its members are defined, not
// assigned, so that no setter a page put on Object.prototype runs (and
// changes the list) while attribute objects are made.
static JSValue attr_object(JSContext *ctx, JSValueConst owner, const kx_attr *a) {
  // Builds a plain object with copies of the name and value. A page may write to its `value`, but
  // that changes only the object and not the element.
  JSValue obj = JS_NewObject(ctx);
  if (JS_IsException(obj)) return obj;
  JS_DefinePropertyValueStr(ctx, obj, "name", JS_NewString(ctx, a->name), JS_PROP_C_W_E);
  JS_DefinePropertyValueStr(ctx, obj, "localName", JS_NewString(ctx, a->name), JS_PROP_C_W_E);
  JS_DefinePropertyValueStr(ctx, obj, "value", JS_NewString(ctx, a->value ? a->value : ""),
                            JS_PROP_C_W_E);
  JS_DefinePropertyValueStr(ctx, obj, "namespaceURI", JS_NULL, JS_PROP_C_W_E);
  JS_DefinePropertyValueStr(ctx, obj, "prefix", JS_NULL, JS_PROP_C_W_E);
  JS_DefinePropertyValueStr(ctx, obj, "specified", JS_TRUE, JS_PROP_C_W_E);
  // Each attribute object holds its own reference to the element's wrapper, so it keeps the
  // wrapper alive. Held by the map, it also closes a reference cycle, which attr_map_mark lets the
  // collector see.
  JS_DefinePropertyValueStr(ctx, obj, "ownerElement", JS_DupValue(ctx, owner), JS_PROP_C_W_E);
  return obj;
}

JSValue kx_attr_get_node(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_node *el = element_of(ctx, this_val);
  if (!el || argc < 1) return JS_NULL;
  char *name = to_string_dup(ctx, argv[0]);
  if (!name) return drop_exception(ctx, JS_NULL);
  const kx_attr *a = kx_element_find_attr(el, name);
  g_free(name);
  if (!a) return JS_NULL;
  // A new object is built on each call, so two calls for one attribute give different objects,
  // unlike reads through the `attributes` map.
  JSValue owner = kx_make_element(ctx, el);
  JSValue out = attr_object(ctx, owner, a);
  JS_FreeValue(ctx, owner);
  return out;
}

// The `name` (and `value`) of an attribute-like object; NULL name when the
// argument is not an object or the name does not convert.
static char *attr_like_string(JSContext *ctx, JSValueConst obj, const char *prop) {
  // The property can be a getter and its value an object with toString, so page code may run in
  // both steps. An error in either is cleared here and shows to the caller only as NULL.
  JSValue v = JS_GetPropertyStr(ctx, obj, prop);
  char *out = JS_IsException(v) ? NULL : to_string_dup(ctx, v);
  JS_FreeValue(ctx, v);
  if (!out && JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
  return out;
}

JSValue kx_attr_remove_node(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  if (argc < 1) return JS_NULL;
  kx_node *el = element_of(ctx, this_val);
  if (el && JS_IsObject(argv[0])) {
    char *name = attr_like_string(ctx, argv[0], "name");
    if (name && *name) {
      char *old_value = g_strdup(kx_element_get_attr(el, name));
      kx_element_remove_attr(el, name);
      kx_attr_note_change(kx_js_from_context(ctx), el, name, old_value);
      g_free(old_value);
    }
    g_free(name);
  }
  // The argument itself is handed back, duplicated because argv only lends its values to the
  // function.
  return JS_DupValue(ctx, argv[0]);
}

// Takes the name and value out of the given object and writes them as a normal attribute. The
// object is not linked to the element, so later changes to it have no effect there.
JSValue kx_attr_set_node(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_node *el = element_of(ctx, this_val);
  if (!el || argc < 1 || !JS_IsObject(argv[0])) return JS_NULL;
  char *name = attr_like_string(ctx, argv[0], "name");
  if (name && *name) {
    char *value = attr_like_string(ctx, argv[0], "value");
    char *old_value = g_strdup(kx_element_get_attr(el, name));
    // A value that cannot be read or converted is stored as an empty string; only a missing or
    // empty name stops the write.
    kx_element_set_attr(el, name, value ? value : "");
    kx_attr_note_change(kx_js_from_context(ctx), el, name, old_value);
    g_free(old_value);
    g_free(value);
  }
  g_free(name);
  return JS_NULL;
}

// ---------------------------------------------------------------------------
// The `attributes` map
// ---------------------------------------------------------------------------
// One map per element, kept on its wrapper (as childNodes is) so that every
// read gives the same object. Its entries are attribute objects (snapshots,
// as getAttributeNode gives) at indexes in list order, each also under its
// name; `length`, item() and getNamedItem() read the same entries. The map
// follows the element's list: when the list's serial (kx_node
// attr_serial) moved since the entries were made, they are made again
// before anything is read, keeping the object of every attribute whose
// name and value are unchanged. Reading the map therefore costs nothing
// that grows with the number of attributes while the list stays as it is.

struct attr_map {
  JSValue owner;  // the element's wrapper (held, marked): the node goes with it
  // The element's attr_serial at the time the entries were made. It means something only while
  // `made` is 1: a new map holds 0 here, which could equal the serial of an element whose entries
  // were never built.
  uint32_t serial;
  int32_t made;   // 1 once the entries were made for `serial`
  std::vector<JSValue> entries;  // held, marked
  // These run parallel to `entries`: index i is the same attribute in all three. attr_map_sync
  // compares with these copies and not with the attribute objects, whose fields a page can
  // overwrite.
  std::vector<std::string> names, values;
  std::unordered_map<std::string, uint32_t> by_name;  // the last entry of each exact name
};

static JSClassID attr_map_class(void) { return kx_js_class_id(KX_JS_CLASS_NAMED_NODE_MAP); }

// JS_GetOpaque answers NULL for an object of another class, so a map method called on a foreign
// `this` falls into its empty answer.
static attr_map *attr_map_of(JSValueConst obj) {
  JSClassID id = attr_map_class();
  return id ? (attr_map *)JS_GetOpaque(obj, id) : NULL;
}

// Works with the runtime alone because the finalizer calls it too, where no context is at hand.
// Entries that attr_map_sync has moved out are JS_UNDEFINED, and freeing that does nothing.
static void attr_map_clear(JSRuntime *rt, attr_map *m) {
  for (JSValue &v : m->entries) JS_FreeValueRT(rt, v);
  m->entries.clear();
  m->names.clear();
  m->values.clear();
  m->by_name.clear();
}

// 1 when an attribute of this name gets no named entry: it would stand for
// the map's length or an index, or a method of the map answers it.
static int name_reserved(const char *name) {
  // A leading digit is enough to reserve a name, so an attribute called `3d` has no named entry.
  // It can still be reached by its index or through getNamedItem.
  if (strcmp(name, "length") == 0 || g_ascii_isdigit(name[0])) return 1;
  // The names come from the interface table itself, so a method added to that table is reserved
  // without a change here.
  for (int i = 0; i < kx_attr_list_interface.count; i++)
    if (strcmp(kx_attr_list_interface.members[i].def.name, name) == 0) return 1;
  return 0;
}

// Brings the entries in line with the element's list.
static void attr_map_sync(JSContext *ctx, attr_map *m) {
  // The node is fetched again from the held wrapper at each sync. If it no longer gives an
  // element, the entries are dropped and the map reads as empty.
  kx_node *el = kx_element_node(m->owner);
  if (!el || el->kind != KX_NODE_ELEMENT) {
    if (!m->entries.empty()) attr_map_clear(JS_GetRuntime(ctx), m);
    return;
  }
  if (m->made && m->serial == el->attr_serial) return;
  // The new lists are built beside the old ones, which are still needed to look up objects worth
  // keeping. If class="a" id="x" becomes class="a" id="y", the object for class is moved over and
  // only id gets a new one.
  std::vector<JSValue> entries;
  std::vector<std::string> names, values;
  for (const kx_attr *a = el->attrs; a; a = a->next) {
    const char *value = a->value ? a->value : "";
    JSValue obj = JS_UNDEFINED;
    auto kept = m->by_name.find(a->name);
    // by_name knows one entry per name, so with a repeated name two attributes could claim the
    // same object. The JS_UNDEFINED left by the first claim makes the second one build its own.
    if (kept != m->by_name.end() && m->values[kept->second] == value &&
        !JS_IsUndefined(m->entries[kept->second])) {
      obj = m->entries[kept->second];
      m->entries[kept->second] = JS_UNDEFINED;  // moved over
    } else {
      obj = attr_object(ctx, m->owner, a);
      if (JS_IsException(obj)) {
        JS_FreeValue(ctx, JS_GetException(ctx));
        // A null entry takes the place of an object that could not be made, so the indexes still
        // match the element's list.
        obj = JS_NULL;
      }
    }
    entries.push_back(obj);
    names.push_back(a->name);
    values.push_back(value);
  }
  // Moved objects were replaced by JS_UNDEFINED, so this frees just the ones that no attribute
  // kept. It has to come after the loop, which reads the old names and values.
  attr_map_clear(JS_GetRuntime(ctx), m);
  m->entries.swap(entries);
  m->names.swap(names);
  m->values.swap(values);
  // Later entries overwrite earlier ones, which is how by_name comes to hold the last index of a
  // repeated name.
  for (uint32_t i = 0; i < m->names.size(); i++) m->by_name[m->names[i]] = i;
  m->serial = el->attr_serial;
  m->made = 1;
}

// The entry of a named property, or -1.
static int64_t attr_map_named(attr_map *m, const char *name) {
  if (name_reserved(name)) return -1;
  auto it = m->by_name.find(name);
  return it == m->by_name.end() ? -1 : (int64_t)it->second;
}

// The engine asks here for each own-property lookup on a map: 1 means found and 0 means not an
// entry, in which case the ordinary properties and the prototype are tried.
static int attr_map_get_own_property(JSContext *ctx, JSPropertyDescriptor *desc,
                                     JSValueConst obj, JSAtom prop) {
  attr_map *m = attr_map_of(obj);
  if (!m) return 0;
  // Each entry point syncs before it touches `entries`, so a script that keeps a map sees changes
  // made to the element since its last read.
  attr_map_sync(ctx, m);
  int64_t at = -1;
  uint32_t index;
  if (kx_atom_index(prop, &index)) {
    if (index < m->entries.size()) at = index;
  } else {
    JSValue key = JS_AtomToValue(ctx, prop);
    // Symbols are not strings and so never name an entry; they fall through to the prototype,
    // where the iteration members live.
    if (JS_IsString(key)) {
      const char *name = JS_ToCString(ctx, key);
      if (name) at = attr_map_named(m, name);
      JS_FreeCString(ctx, name);
    }
    JS_FreeValue(ctx, key);
  }
  if (at < 0) return 0;
  // `desc` is NULL when the caller only wants to know whether the property exists, as
  // attr_map_delete_property does.
  if (desc) {
    // Without the writable flag the entries are read-only to scripts. The value is duplicated
    // because the caller frees what it finds in the descriptor.
    desc->flags = JS_PROP_ENUMERABLE | JS_PROP_CONFIGURABLE;
    desc->value = JS_DupValue(ctx, m->entries[at]);
    desc->getter = JS_UNDEFINED;
    desc->setter = JS_UNDEFINED;
  }
  return 1;
}

static int attr_map_get_own_property_names(JSContext *ctx, JSPropertyEnum **ptab,
                                           uint32_t *plen, JSValueConst obj) {
  *ptab = NULL;
  *plen = 0;
  attr_map *m = attr_map_of(obj);
  if (!m) return 0;
  attr_map_sync(ctx, m);
  size_t count = m->entries.size();
  std::vector<uint32_t> named;
  // A name is listed only by the entry it resolves to. A reserved name resolves to -1 and is left
  // out, and a repeated one appears once. The attributes class, length and id give the keys 0, 1,
  // 2, class, id.
  for (uint32_t i = 0; i < count; i++)
    if (attr_map_named(m, m->names[i].c_str()) == (int64_t)i) named.push_back(i);
  // With no attributes the table stays NULL with length 0, which avoids an allocation of zero
  // bytes.
  if (count == 0) return 0;
  // The engine frees this table and its atoms, so it must come from js_malloc. The size is exact:
  // one slot per index and one per named entry.
  JSPropertyEnum *tab =
      (JSPropertyEnum *)js_malloc(ctx, sizeof(JSPropertyEnum) * (count + named.size()));
  if (!tab) return -1;
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; i++) tab[n++] = {true, JS_NewAtomUInt32(ctx, i)};
  for (uint32_t i : named) tab[n++] = {true, JS_NewAtom(ctx, m->names[i].c_str())};
  *ptab = tab;
  *plen = n;
  return 0;
}

// Entries follow the element's list: they cannot be deleted.
static int attr_map_delete_property(JSContext *ctx, JSValueConst obj, JSAtom prop) {
  // Answers 0, a refused delete, for an entry and 1 for a key that is none. A `delete` on an entry
  // therefore gives false, or throws in strict mode.
  return attr_map_get_own_property(ctx, NULL, obj, prop) ? 0 : 1;
}

// The slots are positional. The NULL ones leave defining, testing, getting and setting to the
// engine's general path, which finds the entries through the first function.
static const JSClassExoticMethods k_attr_map_exotic = {
    attr_map_get_own_property, attr_map_get_own_property_names, attr_map_delete_property,
    NULL, NULL, NULL, NULL,
};

// Releases all the map owns: its entries, the reference to the owner's wrapper and the struct
// itself.
static void attr_map_finalizer(JSRuntime *rt, JSValueConst value) {
  attr_map *m = attr_map_of(value);
  if (!m) return;
  attr_map_clear(rt, m);
  JS_FreeValueRT(rt, m->owner);
  delete m;
}

// The wrapper holds the map and the map holds the wrapper, directly and through each entry's
// ownerElement. Marking these references lets the collector free the cycle; a new JSValue field in
// attr_map must be marked here and freed in the finalizer.
static void attr_map_mark(JSRuntime *rt, JSValueConst value, JS_MarkFunc *mark) {
  attr_map *m = attr_map_of(value);
  if (!m) return;
  JS_MarkValue(rt, m->owner, mark);
  for (JSValue &v : m->entries) JS_MarkValue(rt, v, mark);
}

void kx_attr_map_define(void) {
  JSClassDef def = {};
  def.finalizer = attr_map_finalizer;
  def.gc_mark = attr_map_mark;
  // The engine keeps this pointer and does not copy the table, so the table has to be static.
  def.exotic = const_cast<JSClassExoticMethods *>(&k_attr_map_exotic);
  kx_js_class_define(KX_JS_CLASS_NAMED_NODE_MAP, &def);
}

// item(i), getNamedItem(name) and length of the map.
static JSValue attrs_item(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  attr_map *m = attr_map_of(this_val);
  if (!m || argc < 1) return JS_NULL;
  int32_t i = 0;
  // The conversion comes before the sync because it can run page code that changes the attributes;
  // the bounds check below then uses the current list.
  if (JS_ToInt32(ctx, &i, argv[0]) < 0) return drop_exception(ctx, JS_NULL);
  attr_map_sync(ctx, m);
  if (i < 0 || (size_t)i >= m->entries.size()) return JS_NULL;
  return JS_DupValue(ctx, m->entries[i]);
}

// A linear search that ignores ASCII case and takes the first match, whereas a named property
// needs the exact spelling and takes the last. It also finds reserved names, so an attribute
// called `length` can be read this way.
static JSValue attrs_named(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  attr_map *m = attr_map_of(this_val);
  if (!m || argc < 1) return JS_NULL;
  char *want = to_string_dup(ctx, argv[0]);
  if (!want) return drop_exception(ctx, JS_NULL);
  attr_map_sync(ctx, m);
  JSValue found = JS_NULL;
  for (size_t i = 0; i < m->entries.size(); i++)
    if (g_ascii_strcasecmp(m->names[i].c_str(), want) == 0) {
      found = JS_DupValue(ctx, m->entries[i]);
      break;
    }
  g_free(want);
  return found;
}

static JSValue attrs_length(JSContext *ctx, JSValueConst this_val) {
  attr_map *m = attr_map_of(this_val);
  if (!m) return JS_NewInt32(ctx, 0);
  attr_map_sync(ctx, m);
  return JS_NewInt32(ctx, (int32_t)m->entries.size());
}

// The methods of the map, own properties of each map after its entries
// (an attribute named like one gets no named entry).
static const kx_member k_attr_list_members[] = {
    KX_DEF_FIELD_METHOD("item", 1, attrs_item),
    KX_DEF_FIELD_METHOD("getNamedItem", 1, attrs_named),
};

const kx_interface kx_attr_list_interface =
    KX_INTERFACE("NamedNodeMap (attributes list)", KX_ON_OBJECT, k_attr_list_members);

void kx_attr_map_install(JSContext *ctx) {
  // The prototype of every map of the context: `length` and the array
  // iteration members, which work on anything with a length and indexes.
  JSValue proto = JS_NewObject(ctx);
  if (JS_IsException(proto)) return;
  static const JSCFunctionListEntry k_proto[] = {
      JS_CGETSET_DEF("length", attrs_length, NULL),
  };
  JS_SetPropertyFunctionList(ctx, proto, k_proto, 1);
  kx_add_array_iteration(ctx, proto);
  // Hands `proto` over to the context. JS_NewObjectClass gives new maps the prototype set at that
  // moment, so this has to run before the first map of a context is made.
  JS_SetClassProto(ctx, attr_map_class(), proto);
}

// element.attributes: the element's map, made at the first read; a new
// empty array for other nodes.
JSValue kx_attr_list(JSContext *ctx, JSValueConst this_val) {
  kx_node *el = element_of(ctx, this_val);
  if (!el) return JS_NewArray(ctx);
  JSValue held = kx_js_key_get(ctx, this_val, KX_JS_KEY_ATTRIBUTES);
  // A map found on the wrapper is returned with the reference kx_js_key_get gave. Any other value
  // held there is freed and a new map takes its place.
  if (attr_map_of(held)) return held;
  JS_FreeValue(ctx, held);
  JSValue obj = JS_NewObjectClass(ctx, (int)attr_map_class());
  if (JS_IsException(obj)) return obj;
  attr_map *m = new attr_map();
  m->owner = kx_make_element(ctx, el);
  m->serial = 0;
  // The entries are left unmade: with `made` at 0 the first sync builds them whatever the serial
  // is.
  m->made = 0;
  JS_SetOpaque(obj, m);
  kx_interface_install(ctx, obj, &kx_attr_list_interface);
  // The wrapper keeps a reference of its own, so the next read of `attributes` returns this same
  // object.
  kx_js_key_set(ctx, this_val, KX_JS_KEY_ATTRIBUTES, JS_DupValue(ctx, obj));
  return obj;
}

// ---------------------------------------------------------------------------
// Popover methods
// ---------------------------------------------------------------------------


// Fires a toggle event with its old and new state; 1 when it was cancelled.
static int fire_toggle(kx_js *js, kx_node *el, const char *type, int opening) {
  // Builds the event by hand because it carries two extra fields. For opening = 1, oldState is
  // "closed" and newState is "open"; closing swaps them.
  JSContext *ctx = js->context;
  JSValue event = kx_make_event(ctx, type, el);
  // If the event cannot be made, the answer is 0, not cancelled, so the popover change goes on
  // without it.
  if (JS_IsException(event)) return drop_exception(ctx, JS_UNDEFINED), 0;
  JS_SetPropertyStr(ctx, event, "oldState", JS_NewString(ctx, opening ? "closed" : "open"));
  JS_SetPropertyStr(ctx, event, "newState", JS_NewString(ctx, opening ? "open" : "closed"));
  // `toggle` reports a change already made, so it is set not to be cancelable; `beforetoggle`
  // keeps what kx_make_event gave it.
  if (strcmp(type, "toggle") == 0) {
    kx_event_field_set(ctx, event, "bubbles", JS_FALSE);
    kx_event_field_set(ctx, event, "cancelable", JS_FALSE);
  }
  int prevented = 0;
  kx_js_dispatch_built_event(js, el, type, event, &prevented);
  return prevented;
}

// Opens or closes the popover of `el`; returns the state afterwards.
static int popover_change(JSContext *ctx, kx_node *el, int open) {
  // The steps are beforetoggle, the state mark, toggle, then a repaint request. A popover already
  // in the wanted state returns at once and fires no events.
  int is_open = kx_node_popover_open(el);
  if (is_open == open) return open;
  kx_js *js = kx_js_from_context(ctx);
  if (js) {
    // The event fires in both directions, but a cancel counts only when opening; a popover being
    // closed cannot be kept open by a listener.
    if (fire_toggle(js, el, "beforetoggle", open) && open) return is_open;
    // A listener may have changed the state already.
    if (kx_node_popover_open(el) == open) return open;
  }
  kx_node_set_popover_mark(el, open);
  if (!js) return open;
  js->dom_mutated = 1;
  fire_toggle(js, el, "toggle", open);
  // Asked for after the toggle listeners have run, so the repaint also covers what they changed.
  if (js->repaint_cb) js->repaint_cb(js->repaint_ud);
  return open;
}

JSValue kx_popover_show(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  UNUSED_ARGS;
  kx_node *el = element_of(ctx, this_val);
  if (el) popover_change(ctx, el, 1);
  return JS_UNDEFINED;
}

JSValue kx_popover_hide(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  UNUSED_ARGS;
  kx_node *el = element_of(ctx, this_val);
  if (el) popover_change(ctx, el, 0);
  return JS_UNDEFINED;
}

JSValue kx_popover_toggle(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_node *el = element_of(ctx, this_val);
  if (!el) return JS_FALSE;
  int open = !kx_node_popover_open(el);
  // Only a real boolean forces a state; an argument of another type is ignored and the popover
  // flips.
  if (argc > 0 && JS_IsBool(argv[0])) open = JS_ToBool(ctx, argv[0]);
  // The answer is the state reached and not the one asked for: a show cancelled in beforetoggle
  // gives false.
  return JS_NewBool(ctx, popover_change(ctx, el, open));
}

// ---------------------------------------------------------------------------
// Node comparison
// ---------------------------------------------------------------------------

static int same_string(const char *a, const char *b) {
  // With at least one of them NULL, the pointers are equal only if both are. An absent string thus
  // differs from an empty one.
  if (!a || !b) return a == b;
  return strcmp(a, b) == 0;
}

static int attr_count(const kx_node *n) {
  int count = 0;
  for (const kx_attr *a = n->attrs; a; a = a->next) count++;
  return count;
}

// Compares kind, name, text and attributes of the two nodes, then their children pair by pair in
// order. The order of the attributes does not matter.
static int nodes_equal(const kx_node *a, const kx_node *b, int depth) {
  if (a == b) return 1;
  // Limits the recursion so that a very deep tree cannot exhaust the stack. Distinct nodes at that
  // depth count as unequal, even if their content is the same.
  if (depth >= KX_WALK_DEPTH_MAX) return 0;
  if (a->kind != b->kind || !same_string(a->name, b->name) || !same_string(a->text, b->text))
    return 0;
  // The loop below looks only for a's attributes in b, so an extra one in b has to be caught here:
  // {x} against {x, y} fails as 1 against 2.
  if (attr_count(a) != attr_count(b)) return 0;
  for (const kx_attr *x = a->attrs; x; x = x->next) {
    const kx_attr *y = b->attrs;
    while (y && strcmp(y->name, x->name) != 0) y = y->next;
    if (!y || strcmp(x->value ? x->value : "", y->value ? y->value : "") != 0) return 0;
  }
  const kx_node *ca = a->first_child, *cb = b->first_child;
  for (; ca && cb; ca = ca->next_sibling, cb = cb->next_sibling)
    if (!nodes_equal(ca, cb, depth + 1)) return 0;
  // The loop stops when either list ends; both must have ended, or one node has more children.
  return !ca && !cb;
}

JSValue kx_node_is_equal(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_node *node = kx_this_node(ctx, this_val);
  kx_node *other = argc > 0 ? kx_this_node(ctx, argv[0]) : NULL;
  return JS_NewBool(ctx, node && other && nodes_equal(node, other, 0));
}

JSValue kx_node_is_same(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_node *node = kx_this_node(ctx, this_val);
  kx_node *other = argc > 0 ? kx_this_node(ctx, argv[0]) : NULL;
  // Compares the nodes behind the wrappers, and two missing nodes do not count as the same.
  return JS_NewBool(ctx, node && node == other);
}

static std::vector<const kx_node *> ancestors_from_root(const kx_node *node) {
  std::vector<const kx_node *> chain;
  // The node itself is the last element of the result, so the chain is never empty for a real node
  // and its first element is the root of the tree.
  for (const kx_node *p = node; p; p = p->parent) chain.push_back(p);
  return std::vector<const kx_node *>(chain.rbegin(), chain.rend());
}

// Answers with the DOM's position bits, seen from this node: 1 disconnected, 2 other precedes, 4
// other follows, 8 other contains this node, 16 other is contained. The containment answers join
// two bits, 8 + 2 = 10 and 16 + 4 = 20.
JSValue kx_node_compare_position(JSContext *ctx, JSValueConst this_val, int argc,
                                 JSValueConst *argv) {
  kx_node *node = kx_this_node(ctx, this_val);
  if (!node || argc < 1) return JS_NewInt32(ctx, 0);
  kx_node *other = kx_this_node(ctx, argv[0]);
  if (!other) return JS_NewInt32(ctx, 1);
  if (other == node) return JS_NewInt32(ctx, 0);
  std::vector<const kx_node *> a = ancestors_from_root(node), b = ancestors_from_root(other);
  // Different roots mean separate trees. Past this check the chains share at least one node, so
  // the branches compared at the end have a common parent.
  if (a[0] != b[0]) return JS_NewInt32(ctx, 1);
  // Counts the shared ancestors. For siblings p and div under root > body, the chains are [root,
  // body, p] and [root, body, div], so common is 2. Neither chain is used up, and the scan from p
  // reaches div and answers 4.
  size_t common = 0;
  while (common < a.size() && common < b.size() && a[common] == b[common]) common++;
  if (common == b.size()) return JS_NewInt32(ctx, 10);  // other contains this node
  if (common == a.size()) return JS_NewInt32(ctx, 20);  // this node contains other
  // Below the deepest common ancestor: whose branch comes first.
  for (const kx_node *s = a[common]; s; s = s->next_sibling)
    if (s == b[common]) return JS_NewInt32(ctx, 4);
  // The scan to the right of this node's branch did not meet the other one, so the other branch
  // lies before it.
  return JS_NewInt32(ctx, 2);
}

// One constant answer for both lookupPrefix and lookupNamespaceURI; neither the node nor the
// argument is looked at.
JSValue kx_node_lookup_null(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)ctx;
  (void)this_val;
  UNUSED_ARGS;
  return JS_NULL;
}

JSValue kx_node_is_default_ns(JSContext *ctx, JSValueConst this_val, int argc,
                              JSValueConst *argv) {
  (void)ctx;
  (void)this_val;
  UNUSED_ARGS;
  return JS_TRUE;
}

static JSValue animation_noop(JSContext *ctx, JSValueConst this_val, int argc,
                              JSValueConst *argv) {
  (void)ctx;
  (void)this_val;
  UNUSED_ARGS;
  return JS_UNDEFINED;
}

// The methods of animate()'s result, all doing nothing.
static const kx_member k_animation_members[] = {
    KX_DEF_FIELD_METHOD("play", 0, animation_noop),
    KX_DEF_FIELD_METHOD("pause", 0, animation_noop),
    KX_DEF_FIELD_METHOD("cancel", 0, animation_noop),
    KX_DEF_FIELD_METHOD("finish", 0, animation_noop),
    KX_DEF_FIELD_METHOD("reverse", 0, animation_noop),
};

const kx_interface kx_animation_interface =
    KX_INTERFACE("Animation", KX_ON_OBJECT, k_animation_members);

// animate(): an animation object that is already finished.
JSValue kx_node_animate(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  UNUSED_ARGS;
  JSValue obj = JS_NewObject(ctx);
  if (JS_IsException(obj)) return obj;
  kx_interface_install(ctx, obj, &kx_animation_interface);
  JS_SetPropertyStr(ctx, obj, "playState", JS_NewString(ctx, "finished"));
  // The promise resolves to the animation object itself, so a script waiting on it goes on without
  // any frame being drawn. The duplicate is handed over and `obj` stays ours to return.
  JSValue promise = kx_promise_resolve_take(ctx, JS_DupValue(ctx, obj));
  // If the promise cannot be made, the object is still returned, just without `finished` and
  // `ready`.
  if (JS_IsException(promise)) return drop_exception(ctx, obj);
  JS_SetPropertyStr(ctx, obj, "finished", JS_DupValue(ctx, promise));
  // Both properties hold the same promise. The duplicate went to `finished`, and this call takes
  // over the last reference.
  JS_SetPropertyStr(ctx, obj, "ready", promise);
  return obj;
}

// ---------------------------------------------------------------------------
// Character data
// ---------------------------------------------------------------------------

static int is_char_data(const kx_node *n) {
  return n && (n->kind == KX_NODE_TEXT || n->kind == KX_NODE_COMMENT);
}

// Character counts and byte offsets of UTF-8 text; bytes that do not begin
// a valid sequence count as one character each.
static size_t char_step(const char *text, size_t at, size_t len) {
  // The step comes from the first byte alone, so a sequence cut off at the end of the text could
  // reach past it. A lone lead byte of a three-byte character as last byte gives at + 3 > len and
  // is counted as one byte.
  size_t step = (size_t)(g_utf8_next_char(text + at) - (text + at));
  if (step == 0 || at + step > len) step = 1;
  return step;
}

static size_t char_count(const char *text, size_t len) {
  // Offsets and lengths in the members below are counted in these characters and not in bytes:
  // "aé" is 3 bytes but 2 characters.
  size_t count = 0;
  for (size_t at = 0; at < len; at += char_step(text, at, len)) count++;
  return count;
}

static size_t byte_offset(const char *text, size_t len, size_t chars) {
  // Walks from the start, so the cost grows with the offset. It stops at `len` if there are fewer
  // characters. In "aé€", 2 characters end at byte 3.
  size_t at = 0;
  while (chars-- > 0 && at < len) at += char_step(text, at, len);
  return at;
}

static int32_t arg_int(JSContext *ctx, JSValueConst value, int *ok) {
  // Negative numbers become 0. `ok` is only ever cleared, so a caller can pass one flag through
  // several conversions and test it once; the exception stays pending for drop_exception.
  int32_t v = 0;
  if (JS_ToInt32(ctx, &v, value) < 0) {
    *ok = 0;
    return 0;
  }
  return v < 0 ? 0 : v;
}

// The text of `node` with the characters [offset, offset+count) replaced
// by `insert` (both clamped). NULL when the result would be too large.
static char *splice_text(const char *text, size_t offset, size_t count, const char *insert) {
  size_t len = strlen(text);
  size_t chars = char_count(text, len);
  // The offset is clamped first so that chars - offset cannot wrap, and `count` is compared with
  // what remains instead of adding the two, which could overflow.
  if (offset > chars) offset = chars;
  if (count > chars - offset) count = chars - offset;
  size_t from = byte_offset(text, len, offset);
  // Example: "héllo" with offset 1, count 2 and insert "a". `from` is 1 and the two characters
  // take 3 bytes, so `to` is 4. The result is "h" + "a" + "lo" = "halo".
  size_t to = from + byte_offset(text + from, len - from, count);
  size_t add = strlen(insert);
  // With each part held to a quarter of the size range, the sum below cannot overflow.
  if (add > G_MAXSIZE / 4 || len > G_MAXSIZE / 4) return NULL;
  std::string out;
  out.reserve(len - (to - from) + add);
  out.append(text, from);
  out.append(insert, add);
  out.append(text + to, len - to);
  return g_strndup(out.data(), out.size());
}

static void store_text(JSContext *ctx, kx_node *node, char *text) {
  // The node takes over `text`, so the caller must not free it, nor go on using a pointer to the
  // node's former text.
  kx_node_replace_text_owned(node, text);
  kx_js *js = kx_js_from_context(ctx);
  if (js) js->dom_mutated = 1;
}

// One getter for several kinds of node: the character count of text and comments, the number of
// options of a select, the number of controls of a form, and 0 for the rest.
JSValue kx_chardata_length(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_this_node(ctx, this_val);
  if (!node) return JS_NewInt32(ctx, 0);
  if (is_char_data(node)) {
    const char *text = node->text ? node->text : "";
    return JS_NewInt64(ctx, (int64_t)char_count(text, strlen(text)));
  }
  if (node->kind != KX_NODE_ELEMENT || !node->name) return JS_NewInt32(ctx, 0);
  if (g_ascii_strcasecmp(node->name, "select") == 0) {
    // Counts options that are direct children or sit directly in a child optgroup; options nested
    // deeper are not counted.
    int32_t count = 0;
    for (kx_node *c = node->first_child; c; c = c->next_sibling) {
      if (kx_node_is_element_named(c, "option")) count++;
      if (kx_node_is_element_named(c, "optgroup"))
        for (kx_node *o = c->first_child; o; o = o->next_sibling)
          if (kx_node_is_element_named(o, "option")) count++;
    }
    return JS_NewInt32(ctx, count);
  }
  if (g_ascii_strcasecmp(node->name, "form") == 0) {
    // Goes through the script property `elements`, so the length agrees with the list a page gets.
    // An error while reading it gives 0 and is cleared.
    JSValue elements = JS_GetPropertyStr(ctx, this_val, "elements");
    int32_t n = JS_IsException(elements) ? 0 : kx_js_array_length(ctx, elements);
    JS_FreeValue(ctx, elements);
    return drop_exception(ctx, JS_NewInt32(ctx, n));
  }
  return JS_NewInt32(ctx, 0);
}

JSValue kx_chardata_substring(JSContext *ctx, JSValueConst this_val, int argc,
                              JSValueConst *argv) {
  kx_node *node = kx_this_node(ctx, this_val);
  if (!node || !node->text || argc < 1) return JS_NewString(ctx, "");
  int ok = 1;
  size_t len = strlen(node->text);
  size_t offset = (size_t)arg_int(ctx, argv[0], &ok);
  // Without a count, the length in bytes is used. It is never less than the number of characters,
  // so the clamp below turns it into "up to the end".
  size_t count = argc > 1 ? (size_t)arg_int(ctx, argv[1], &ok) : len;
  if (!ok) return drop_exception(ctx, JS_NewString(ctx, ""));
  size_t chars = char_count(node->text, len);
  if (offset > chars) offset = chars;
  if (count > chars - offset) count = chars - offset;
  size_t from = byte_offset(node->text, len, offset);
  size_t to = from + byte_offset(node->text + from, len - from, count);
  // For "héllo", offset 1 and count 2 give the bytes from 1 to 4, which is "él".
  return JS_NewStringLen(ctx, node->text + from, to - from);
}

// Shared by the four editing methods: replaces [offset, offset+count) by
// `insert` and stores the result; throws a RangeError naming `method`.
static JSValue edit_text(JSContext *ctx, kx_node *node, size_t offset, size_t count,
                         const char *insert, const char *method) {
  // A node without text is edited as if it were empty. On success store_text takes over the new
  // string; on failure the node keeps its old one.
  char *text = splice_text(node->text ? node->text : "", offset, count, insert);
  if (!text) return JS_ThrowRangeError(ctx, "%s: combined string too large", method);
  store_text(ctx, node, text);
  return JS_UNDEFINED;
}

JSValue kx_chardata_append(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_node *node = kx_this_node(ctx, this_val);
  if (!is_char_data(node) || argc < 1) return JS_UNDEFINED;
  char *add = to_string_dup(ctx, argv[0]);
  if (!add) return drop_exception(ctx, JS_UNDEFINED);
  // The huge offset is clamped to the end of the text by splice_text, which makes this an
  // insertion there without counting the characters first.
  JSValue out = edit_text(ctx, node, G_MAXSIZE, 0, add, "appendData");
  g_free(add);
  return out;
}

JSValue kx_chardata_delete(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_node *node = kx_this_node(ctx, this_val);
  if (!is_char_data(node) || !node->text || argc < 2) return JS_UNDEFINED;
  int ok = 1;
  size_t offset = (size_t)arg_int(ctx, argv[0], &ok);
  size_t count = (size_t)arg_int(ctx, argv[1], &ok);
  // Tested after both conversions and before the edit, so a bad argument leaves the text as it
  // was.
  if (!ok) return drop_exception(ctx, JS_UNDEFINED);
  return edit_text(ctx, node, offset, count, "", "deleteData");
}

JSValue kx_chardata_insert(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_node *node = kx_this_node(ctx, this_val);
  if (!is_char_data(node) || argc < 2) return JS_UNDEFINED;
  int ok = 1;
  size_t offset = (size_t)arg_int(ctx, argv[0], &ok);
  // The text is converted only if the offset was, so page code is not run with an exception
  // pending. The one NULL test below then covers both failures.
  char *add = ok ? to_string_dup(ctx, argv[1]) : NULL;
  if (!add) return drop_exception(ctx, JS_UNDEFINED);
  JSValue out = edit_text(ctx, node, offset, 0, add, "insertData");
  g_free(add);
  return out;
}

JSValue kx_chardata_replace(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_node *node = kx_this_node(ctx, this_val);
  if (!is_char_data(node) || argc < 3) return JS_UNDEFINED;
  int ok = 1;
  size_t offset = (size_t)arg_int(ctx, argv[0], &ok);
  size_t count = (size_t)arg_int(ctx, argv[1], &ok);
  char *add = ok ? to_string_dup(ctx, argv[2]) : NULL;
  if (!add) return drop_exception(ctx, JS_UNDEFINED);
  // A count past the end is cut to what remains: "hello" with offset 3, count 99 and "p" gives
  // "help".
  JSValue out = edit_text(ctx, node, offset, count, add, "replaceData");
  g_free(add);
  return out;
}

JSValue kx_chardata_split(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_node *node = kx_this_node(ctx, this_val);
  // Only text nodes can be split; a comment gives null even though the other character-data
  // methods accept it.
  if (!node || node->kind != KX_NODE_TEXT || !node->text || argc < 1) return JS_NULL;
  int ok = 1;
  size_t offset = (size_t)arg_int(ctx, argv[0], &ok);
  if (!ok) return drop_exception(ctx, JS_NULL);
  size_t len = strlen(node->text);
  size_t chars = char_count(node->text, len);
  if (offset > chars) offset = chars;
  size_t at = byte_offset(node->text, len, offset);
  // The tail is copied before the node's text is replaced below. Splitting "hello" at 2 puts "llo"
  // in the new node and leaves "he" in this one.
  kx_node *rest = kx_node_new_text(g_strdup(node->text + at));
  kx_js *js = kx_js_from_context(ctx);
  // At the end of the text nothing is cut off, so there is no old text to keep and no text change
  // to report, though an empty node is still created.
  char *old_text = js && node->text[at] ? g_strdup(node->text) : NULL;
  kx_node_replace_text_owned(node, g_strndup(node->text, at));
  if (node->parent) {
    kx_node *parent = node->parent;
    rest->parent = parent;
    rest->prev_sibling = node;
    // The old next sibling has to be read into the new node before node->next_sibling is
    // overwritten below. If there was none, the new node becomes the parent's last child.
    rest->next_sibling = node->next_sibling;
    if (node->next_sibling)
      node->next_sibling->prev_sibling = rest;
    else
      parent->last_child = rest;
    node->next_sibling = rest;
    // The new node's insertion is reported first, then the shortening.
    kx_dom_note_inserted(js, rest);
    kx_mut_record_emit(js, "childList", parent, rest, NULL, node, rest->next_sibling, NULL, NULL);
  } else if (js) {
    // A node without a parent gives its second half no tree to live in, so the half is registered
    // with the script host as detached.
    kx_js_detached_add(js, rest);
  }
  if (old_text) kx_js_record_text_change(js, node, old_text);
  g_free(old_text);
  if (js) js->dom_mutated = 1;
  JSValue out = kx_make_element(ctx, rest);
  // Without a context nothing would own an unlinked half once it is dropped.
  if (JS_IsException(out) && !rest->parent && !js) kx_node_free(rest);
  return out;
}

// ---------------------------------------------------------------------------
// Interface table
// ---------------------------------------------------------------------------

static const kx_member k_attributes_members[] = {
    KX_DEF_METHOD("getAttribute", 1, kx_attr_get),
    KX_DEF_METHOD("hasAttribute", 1, kx_attr_has),
    KX_DEF_METHOD("setAttribute", 2, kx_attr_set),
    KX_DEF_METHOD("removeAttribute", 1, kx_attr_remove),
    KX_DEF_METHOD("showPopover", 0, kx_popover_show),
    KX_DEF_METHOD("hidePopover", 0, kx_popover_hide),
    KX_DEF_METHOD("togglePopover", 0, kx_popover_toggle),
    KX_DEF_METHOD("toggleAttribute", 1, kx_attr_toggle),
    KX_DEF_METHOD("getAttributeNS", 2, kx_attr_get_ns),
    KX_DEF_METHOD("hasAttributeNS", 2, kx_attr_has_ns),
    KX_DEF_METHOD("setAttributeNS", 3, kx_attr_set_ns),
    KX_DEF_METHOD("removeAttributeNS", 2, kx_attr_remove_ns),
    KX_DEF_METHOD("animate", 0, kx_node_animate),
    KX_DEF_METHOD("isEqualNode", 1, kx_node_is_equal, KX_ON_NODE),
    KX_DEF_METHOD("isSameNode", 1, kx_node_is_same, KX_ON_NODE),
    KX_DEF_METHOD("compareDocumentPosition", 1, kx_node_compare_position, KX_ON_NODE),
    KX_DEF_METHOD("lookupPrefix", 0, kx_node_lookup_null, KX_ON_NODE),
    KX_DEF_METHOD("lookupNamespaceURI", 0, kx_node_lookup_null, KX_ON_NODE),
    KX_DEF_METHOD("isDefaultNamespace", 0, kx_node_is_default_ns, KX_ON_NODE),
    KX_DEF_GETTER("length", kx_chardata_length, KX_ON_CHARDATA),
    KX_DEF_METHOD("substringData", 2, kx_chardata_substring, KX_ON_CHARDATA),
    KX_DEF_METHOD("appendData", 1, kx_chardata_append, KX_ON_CHARDATA),
    KX_DEF_METHOD("deleteData", 2, kx_chardata_delete, KX_ON_CHARDATA),
    KX_DEF_METHOD("insertData", 2, kx_chardata_insert, KX_ON_CHARDATA),
    KX_DEF_METHOD("replaceData", 3, kx_chardata_replace, KX_ON_CHARDATA),
    KX_DEF_METHOD("splitText", 1, kx_chardata_split, KX_ON_CHARDATA),
    KX_DEF_METHOD("getAttributeNames", 0, kx_attr_names),
    KX_DEF_METHOD("getAttributeNode", 1, kx_attr_get_node),
    KX_DEF_METHOD("removeAttributeNode", 1, kx_attr_remove_node),
    KX_DEF_METHOD("setAttributeNode", 1, kx_attr_set_node),
    KX_DEF_METHOD("setAttributeNodeNS", 1, kx_attr_set_node),
    KX_DEF_METHOD("hasAttributes", 0, kx_attr_has_any),
    KX_DEF_GETTER("attributes", kx_attr_list),
};

// setAttributeNode and setAttributeNodeNS share one function in this table, since the name is read
// from the passed object and no namespace is kept.
const kx_interface kx_element_attributes_interface =
    KX_INTERFACE("Element (attributes), node comparison and CharacterData", KX_ON_ELEMENT,
                 k_attributes_members);
