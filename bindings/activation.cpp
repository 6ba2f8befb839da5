// Activation and forms from the script side: what click() does for each
// kind of element (checkboxes, radios, labels, popover targets, links,
// submit and reset buttons), the form methods submit, requestSubmit and
// reset with their events, the form owner of an element and the script
// views of a form's controls (`form`, `elements` and its radio lists).
//
// Every navigation started here (a link, a form) reaches the shell only
// through the script host's navigation filter, so a page cannot start a
// javascript: or file: navigation by clicking from a script.
#include <string.h>

#include "bindings/bindings_internal.h"

namespace {

int name_is(const kx_node *n, const char *name) {
  return n && n->kind == KX_NODE_ELEMENT && n->name && g_ascii_strcasecmp(n->name, name) == 0;
}

int input_of_type(const kx_node *n, const char *type) {
  if (!name_is(n, "input")) return 0;
  const char *t = kx_element_get_attr(n, "type");
  return t && g_ascii_strcasecmp(t, type) == 0;
}

int has_attr(const kx_node *n, const char *name) { return kx_element_get_attr(n, name) != NULL; }

// Events are fired only while the context can run page code.
int can_fire(kx_js *js) { return js && js->context && !js->halted && !js->in_pump; }

// Fires a bubbling, cancelable event ("invalid" does not bubble) at `el`;
// 1 when a listener cancelled it.
int fire_simple(kx_js *js, kx_node *el, const char *type) {
  if (!can_fire(js)) return 0;
  int prevented = 0;
  kx_js_dispatch_event(js, el, type, &prevented);
  return prevented;
}

// The scope in which form owners and radio groups are looked up.
kx_node *scope_of(kx_js *js, kx_node *node) {
  return js && js->document_root ? js->document_root : kx_node_root(node);
}

// Sets or clears the control's current checkedness; its default (the
// `checked` attribute) stays as it is, so a form reset brings it back.
void write_checked(kx_js *js, kx_node *el, int checked) {
  kx_form_control_set_checked(el, checked);
  if (js) js->dom_mutated = 1;
}

// The other checked radios of `radio`'s group, breadth first over the scope.
// They are collected before any write: the writes run attribute reactions,
// which may change the tree.
GPtrArray *checked_group_members(kx_js *js, kx_node *radio) {
  GPtrArray *out = g_ptr_array_new();
  const char *name = kx_element_get_attr(radio, "name");
  if (!name) return out;
  kx_node *scope = scope_of(js, radio);
  kx_node *owner = kx_form_owner(radio, scope);
  GQueue level = G_QUEUE_INIT;
  g_queue_push_tail(&level, scope);
  for (int depth = 0; depth <= KX_WALK_DEPTH_MAX && !g_queue_is_empty(&level); depth++) {
    GQueue next = G_QUEUE_INIT;
    while (!g_queue_is_empty(&level)) {
      kx_node *n = (kx_node *)g_queue_pop_head(&level);
      if (n != radio && kx_node_is_element_named(n, "input") && input_of_type(n, "radio") &&
          kx_form_control_checked(n)) {
        const char *other = kx_element_get_attr(n, "name");
        if (other && strcmp(other, name) == 0 && kx_form_owner(n, scope) == owner)
          g_ptr_array_add(out, n);
      }
      for (kx_node *c = n->first_child; c; c = c->next_sibling) g_queue_push_tail(&next, c);
    }
    level = next;
  }
  g_queue_clear(&level);
  return out;
}

// The control a label stands for: the element its for attribute names, or
// else its first labelable descendant; only labelable elements count.
int is_labelable(const kx_node *n) {
  static const char *const names[] = {"button", "meter",  "output",  "progress",
                                      "select", "textarea"};
  if (name_is(n, "input")) return !input_of_type(n, "hidden");
  for (const char *name : names)
    if (name_is(n, name)) return 1;
  return 0;
}

kx_node *label_control(kx_js *js, kx_node *label) {
  const char *for_id = kx_element_get_attr(label, "for");
  if (for_id) {
    kx_node *control = *for_id ? kx_node_find_by_id(scope_of(js, label), for_id) : NULL;
    return is_labelable(control) ? control : NULL;
  }
  int depth = 0;
  for (kx_node *n = kx_walk_next(label, label, &depth, 1); n;
       n = kx_walk_next(n, label, &depth, 1))
    if (is_labelable(n)) return n;
  return NULL;
}

int disables_click(const kx_node *el) {
  static const char *const names[] = {"button", "fieldset", "input",   "optgroup",
                                      "option", "select",   "textarea"};
  for (const char *name : names)
    if (name_is(el, name)) return kx_element_effectively_disabled(el);
  return 0;
}

// Closes the dialog a form with method "dialog" sits in, through the focus
// code's dialog bookkeeping (return value, top layer, focus restore and
// "close").
void close_form_dialog(kx_js *js, kx_node *dialog, const char *return_value) {
  kx_js_dialog_close(js, dialog, return_value);
}

}  // namespace

// ---------------------------------------------------------------------------
// Activation pieces

// Element names are lower case in this engine's documents, so core's
// triggers (which compare names exactly) answer for every element.
int kx_node_is_submit_trigger(const kx_node *element) { return kx_form_is_submit_trigger(element); }

int kx_node_is_reset_trigger(const kx_node *element) { return kx_form_is_reset_trigger(element); }

kx_node *kx_js_form_owner_for(kx_node *element, kx_js *js) {
  if (!element || element->kind != KX_NODE_ELEMENT) return NULL;
  return kx_form_owner(element, scope_of(js, element));
}

void kx_js_clear_radio_group(kx_js *js, kx_node *radio) {
  if (!radio || radio->kind != KX_NODE_ELEMENT) return;
  GPtrArray *others = checked_group_members(js, radio);
  for (guint i = 0; i < others->len; i++) write_checked(js, (kx_node *)others->pdata[i], 0);
  g_ptr_array_free(others, TRUE);
}

int kx_element_activate_popover_target(kx_js *js, kx_node *element) {
  const char *id = kx_element_get_attr(element, "popovertarget");
  if (!id) return 0;
  if (!*id || !js || !js->document_root) return 1;
  kx_node *target = kx_node_find_by_id(js->document_root, id);
  if (!target || target->kind != KX_NODE_ELEMENT || !has_attr(target, "popover")) return 1;
  const char *action = kx_element_get_attr(element, "popovertargetaction");
  int open = !kx_node_popover_open(target);
  if (action && g_ascii_strcasecmp(action, "show") == 0) open = 1;
  if (action && g_ascii_strcasecmp(action, "hide") == 0) open = 0;
  kx_node_set_popover_open(js, target, open);
  return 1;
}

int kx_iframe_follow_href(kx_js *js, kx_node *node, const char *href) {
  if (!js || !node || !href || !*href) return 0;
  kx_node *frame = node->parent;
  while (frame && !kx_node_is_element_named(frame, "iframe")) frame = frame->parent;
  if (!frame || !frame->wrapper) return 0;
  JSContext *ctx = js->context;
  JSValue wrapper = kx_make_element(ctx, frame);
  JSValue realm = kx_js_key_get(ctx, wrapper, KX_JS_KEY_FRAME_WINDOW);
  JSValue location = JS_IsObject(realm) ? JS_GetPropertyStr(ctx, realm, "location") : JS_UNDEFINED;
  int done = 0;
  if (JS_IsObject(location))
    done = JS_SetPropertyStr(ctx, location, "href", JS_NewString(ctx, href)) >= 0;
  if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
  JS_FreeValue(ctx, location);
  JS_FreeValue(ctx, realm);
  JS_FreeValue(ctx, wrapper);
  return done;
}

int kx_maybe_close_dialog_form(kx_js *js, kx_node *form, kx_node *submitter) {
  if (!js || !form) return 0;
  const char *method = submitter ? kx_element_get_attr(submitter, "formmethod") : NULL;
  if (!method || !*method) method = kx_element_get_attr(form, "method");
  if (!method || g_ascii_strcasecmp(method, "dialog") != 0) return 0;
  kx_node *dialog = form;
  while (dialog && !kx_node_is_element_named(dialog, "dialog")) dialog = dialog->parent;
  if (!dialog) return 0;
  const char *value = NULL;
  if (submitter && kx_node_is_submit_trigger(submitter))
    value = kx_element_get_attr(submitter, "value");
  close_form_dialog(js, dialog, value);
  return 1;
}

// Steps shared by submit() and the end of a requested submission.
static void submit_without_checks(kx_js *js, kx_node *form, kx_node *submitter) {
  if (kx_maybe_close_dialog_form(js, form, submitter)) return;
  kx_js_request_form_submit(js, form, submitter);
}

void kx_js_request_submit_form(kx_js *js, kx_node *form, kx_node *submitter) {
  if (!js || !form) return;
  if (!has_attr(form, "novalidate") && !(submitter && has_attr(submitter, "formnovalidate"))) {
    kx_node *root = kx_node_root(form);
    kx_node *invalid = kx_form_first_invalid(form, root, root);
    if (invalid) {
      fire_simple(js, invalid, "invalid");
      return;
    }
  }
  if (can_fire(js)) {
    int prevented = 0;
    kx_js_dispatch_submit_event(js, form, submitter, &prevented);
    if (prevented) return;
  }
  submit_without_checks(js, form, submitter);
}

void kx_js_reset_form(kx_js *js, kx_node *form) {
  if (!form) return;
  if (fire_simple(js, form, "reset")) return;
  kx_node *scope = scope_of(js, form);
  kx_form_reset_owned_controls(form, scope, scope);
  if (js) js->dom_mutated = 1;
}

// Checkboxes and radios change state before the click's listeners run, so
// that they see the new state; a cancelled click puts the old state back.
static void click_checkable(kx_js *js, kx_node *input, int radio) {
  int was_checked = kx_form_control_checked(input);
  GPtrArray *unchecked = radio ? checked_group_members(js, input) : g_ptr_array_new();
  for (guint i = 0; i < unchecked->len; i++) write_checked(js, (kx_node *)unchecked->pdata[i], 0);
  write_checked(js, input, radio ? 1 : !was_checked);
  int prevented = 0;
  if (can_fire(js)) kx_js_dispatch_event(js, input, "click", &prevented);
  if (prevented) {
    write_checked(js, input, was_checked);
    for (guint i = 0; i < unchecked->len; i++) write_checked(js, (kx_node *)unchecked->pdata[i], 1);
  } else {
    fire_simple(js, input, "input");
    fire_simple(js, input, "change");
  }
  g_ptr_array_free(unchecked, TRUE);
}

static void click_element(kx_js *js, kx_node *node);

static void click_element_now(kx_js *js, kx_node *node) {
  if (node->kind != KX_NODE_ELEMENT) {
    if (can_fire(js)) kx_js_dispatch_event(js, node, "click", NULL);
    return;
  }
  if (kx_element_effectively_inert(node) || disables_click(node)) return;
  if (input_of_type(node, "checkbox") || input_of_type(node, "radio")) {
    click_checkable(js, node, input_of_type(node, "radio"));
    return;
  }
  int prevented = 0;
  if (can_fire(js)) kx_js_dispatch_event(js, node, "click", &prevented);
  if (prevented) return;
  if (kx_element_activate_popover_target(js, node)) return;
  if (name_is(node, "a")) {
    const char *href = kx_element_get_attr(node, "href");
    if (!href || !*href || kx_iframe_follow_href(js, node, href)) return;
    char *target = g_strdup(href);  // listeners of the navigation may change the attribute
    kx_js_request_navigation(js, target, 0);
    g_free(target);
    return;
  }
  if (kx_node_is_submit_trigger(node)) {
    kx_node *form = kx_js_form_owner_for(node, js);
    if (form) kx_js_request_submit_form(js, form, node);
    return;
  }
  if (kx_node_is_reset_trigger(node)) {
    kx_node *form = kx_js_form_owner_for(node, js);
    if (form) kx_js_reset_form(js, form);
    return;
  }
  // A label passes the activation on to its control, which gets a click of
  // its own (labelable elements are never labels, so this does not loop).
  if (name_is(node, "label")) {
    kx_node *control = label_control(js, node);
    if (control) click_element(js, control);
  }
}

// A node whose click is running ignores further clicks until it ends, so a
// click listener that calls click() on its own element does not recurse.
static void click_element(kx_js *js, kx_node *node) {
  static GHashTable *in_progress = NULL;  // main thread only
  if (!js || !node) return;
  if (!in_progress) in_progress = g_hash_table_new(g_direct_hash, g_direct_equal);
  if (g_hash_table_contains(in_progress, node)) return;
  g_hash_table_add(in_progress, node);
  click_element_now(js, node);
  g_hash_table_remove(in_progress, node);
}

void kx_js_click_element(kx_js *js, kx_node *node) {
  kx_js_entry entry;
  if (!kx_js_entry_begin(js, &entry)) return;
  click_element(js, node);
  kx_js_entry_end(js, &entry);
}

// ---------------------------------------------------------------------------
// Members

JSValue kx_act_click(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)argc;
  (void)argv;
  click_element(kx_js_from_context(ctx), kx_this_node(ctx, this_val));
  return JS_UNDEFINED;
}

JSValue kx_act_submit(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_js *js = kx_js_from_context(ctx);
  kx_node *form = kx_this_node(ctx, this_val);
  if (!js || !name_is(form, "form")) return JS_UNDEFINED;
  kx_node *submitter = argc > 0 ? kx_element_node(argv[0]) : NULL;
  submit_without_checks(js, form, submitter);
  return JS_UNDEFINED;
}

JSValue kx_act_request_submit(JSContext *ctx, JSValueConst this_val, int argc,
                              JSValueConst *argv) {
  kx_js *js = kx_js_from_context(ctx);
  kx_node *form = kx_this_node(ctx, this_val);
  if (!js || !kx_node_is_element_named(form, "form")) return JS_UNDEFINED;
  kx_node *submitter = NULL;
  if (argc > 0 && !JS_IsNull(argv[0]) && !JS_IsUndefined(argv[0])) {
    submitter = kx_element_node(argv[0]);
    if (!submitter) return JS_ThrowTypeError(ctx, "requestSubmit submitter must be an Element");
    if (!kx_node_is_submit_trigger(submitter))
      return JS_ThrowTypeError(ctx, "requestSubmit submitter must be a submit button");
    if (kx_js_form_owner_for(submitter, js) != form)
      return JS_ThrowTypeError(ctx, "NotFoundError: submitter is not owned by this form");
  }
  kx_js_request_submit_form(js, form, submitter);
  return JS_UNDEFINED;
}

JSValue kx_act_reset(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)argc;
  (void)argv;
  kx_node *form = kx_this_node(ctx, this_val);
  if (name_is(form, "form")) kx_js_reset_form(kx_js_from_context(ctx), form);
  return JS_UNDEFINED;
}

JSValue kx_element_get_form(JSContext *ctx, JSValueConst this_val) {
  kx_node *el = kx_this_node(ctx, this_val);
  return kx_make_element(ctx, kx_js_form_owner_for(el, kx_js_from_context(ctx)));
}

// ---------------------------------------------------------------------------
// form.elements and its radio lists

void kx_form_collect_controls(kx_node *form, kx_node *node, kx_node *scope, JSContext *ctx,
                              JSValueConst array, uint32_t *count) {
  static const char *const names[] = {"input", "select", "textarea", "button", "fieldset",
                                      "output"};
  int depth = 0;
  for (kx_node *n = kx_walk_next(node, node, &depth, 1); n;
       n = kx_walk_next(n, node, &depth, !kx_walk_skips_children(n))) {
    int control = 0;
    for (const char *name : names) control = control || name_is(n, name);
    if (!control || kx_form_owner(n, scope) != form) continue;
    JSValue wrapper = kx_make_element(ctx, n);
    if (JS_IsException(wrapper)) {
      JS_FreeValue(ctx, JS_GetException(ctx));
      continue;
    }
    JS_SetPropertyUint32(ctx, array, (*count)++, wrapper);
  }
}

namespace {

// item(index) of the form's lists: null for a missing or negative index and
// past the end.
JSValue list_item(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  int32_t index = -1;
  if (argc < 1 || JS_ToInt32(ctx, &index, argv[0]) < 0) {
    if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
    return JS_NULL;
  }
  if (index < 0) return JS_NULL;
  JSValue v = JS_GetPropertyUint32(ctx, this_val, (uint32_t)index);
  if (JS_IsException(v)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return JS_NULL;
  }
  return JS_IsUndefined(v) ? JS_NULL : v;
}


// Runs `visit` over the radio inputs of a radio list, in order, until it
// answers 1.
template <typename Fn>
void each_radio(JSContext *ctx, JSValueConst list, Fn visit) {
  int length = kx_js_array_length(ctx, list);
  for (int i = 0; i < length; i++) {
    JSValue v = JS_GetPropertyUint32(ctx, list, (uint32_t)i);
    kx_node *n = kx_element_node(v);
    JS_FreeValue(ctx, v);
    if (kx_node_is_element_named(n, "input") && input_of_type(n, "radio") && visit(n)) return;
  }
}

const char *radio_value(const kx_node *radio) {
  const char *value = kx_element_get_attr(radio, "value");
  return value ? value : "on";
}

JSValue radio_list_get_value(JSContext *ctx, JSValueConst this_val) {
  const char *found = "";
  each_radio(ctx, this_val, [&](kx_node *radio) {
    if (!kx_form_control_checked(radio)) return 0;
    found = radio_value(radio);
    return 1;
  });
  return JS_NewString(ctx, found);
}

JSValue radio_list_set_value(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  const char *text = JS_ToCString(ctx, value);
  if (!text) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return JS_UNDEFINED;
  }
  kx_node *match = NULL;
  each_radio(ctx, this_val, [&](kx_node *radio) {
    if (strcmp(radio_value(radio), text) != 0) return 0;
    match = radio;
    return 1;
  });
  JS_FreeCString(ctx, text);
  if (!match) return JS_UNDEFINED;
  kx_js *js = kx_js_from_context(ctx);
  GPtrArray *radios = g_ptr_array_new();
  each_radio(ctx, this_val, [&](kx_node *radio) {
    if (radio != match) g_ptr_array_add(radios, radio);
    return 0;
  });
  for (guint i = 0; i < radios->len; i++) write_checked(js, (kx_node *)radios->pdata[i], 0);
  g_ptr_array_free(radios, TRUE);
  write_checked(js, match, 1);
  return JS_UNDEFINED;
}

}  // namespace

// The answer of a named lookup that matched `nodes`: null, the one
// wrapper, or a new radio list of them all.
static JSValue named_result(JSContext *ctx, GPtrArray *nodes) {
  if (!nodes || nodes->len == 0) return JS_NULL;
  if (nodes->len == 1) return kx_make_element(ctx, (kx_node *)nodes->pdata[0]);
  JSValue matches = JS_NewArray(ctx);
  if (JS_IsException(matches)) return matches;
  for (guint i = 0; i < nodes->len; i++) {
    JSValue v = kx_make_element(ctx, (kx_node *)nodes->pdata[i]);
    if (JS_IsException(v)) {
      JS_FreeValue(ctx, matches);
      return v;
    }
    JS_SetPropertyUint32(ctx, matches, i, v);
  }
  kx_interface_install(ctx, matches, &kx_radio_list_interface);
  return matches;
}

static JSValue elements_named_item(JSContext *ctx, JSValueConst this_val, int argc,
                                   JSValueConst *argv);

// The members of `form.elements` and of the lists its names answer with
// when several controls share a name; the methods are fixed properties.
static const kx_member k_form_elements_members[] = {
    KX_DEF_FIXED_METHOD("namedItem", 1, elements_named_item),
    KX_DEF_FIXED_METHOD("item", 1, list_item),
};

static const kx_member k_radio_list_members[] = {
    KX_DEF_FIXED_METHOD("item", 1, list_item),
    KX_DEF_ACCESSOR("value", radio_list_get_value, radio_list_set_value),
};

const kx_interface kx_form_elements_interface =
    KX_INTERFACE("HTMLFormControlsCollection", KX_ON_OBJECT, k_form_elements_members);
const kx_interface kx_radio_list_interface =
    KX_INTERFACE("RadioNodeList", KX_ON_OBJECT, k_radio_list_members);

static int named_match(const kx_node *n, const char *name) {
  const char *id = kx_element_get_attr(n, "id");
  const char *nm = kx_element_get_attr(n, "name");
  return (id && strcmp(id, name) == 0) || (nm && strcmp(nm, name) == 0);
}

JSValue kx_form_elements_named_lookup(JSContext *ctx, JSValueConst list, const char *name) {
  int length = kx_js_array_length(ctx, list);
  GPtrArray *nodes = g_ptr_array_new();
  for (int i = 0; i < length; i++) {
    JSValue v = JS_GetPropertyUint32(ctx, list, (uint32_t)i);
    kx_node *n = kx_element_node(v);
    JS_FreeValue(ctx, v);
    if (n && named_match(n, name)) g_ptr_array_add(nodes, n);
  }
  JSValue out = named_result(ctx, nodes);
  g_ptr_array_free(nodes, TRUE);
  return out;
}

static JSValue elements_named_item(JSContext *ctx, JSValueConst this_val, int argc,
                                   JSValueConst *argv) {
  if (argc < 1 || !JS_IsString(argv[0])) return JS_NULL;
  const char *name = JS_ToCString(ctx, argv[0]);
  if (!name) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return JS_NULL;
  }
  JSValue out = kx_form_elements_named_lookup(ctx, this_val, name);
  JS_FreeCString(ctx, name);
  return out;
}

// Defines the named property `name` (matches in `by_name`) on the list
// unless the list already has a property of that name.
static void define_named(JSContext *ctx, JSValueConst list, const char *name,
                         GHashTable *by_name) {
  if (!name || !*name) return;
  JSAtom atom = JS_NewAtom(ctx, name);
  int present = JS_HasProperty(ctx, list, atom);
  if (present == 0) {
    JSValue value = named_result(ctx, (GPtrArray *)g_hash_table_lookup(by_name, name));
    if (JS_IsException(value))
      JS_FreeValue(ctx, JS_GetException(ctx));
    else
      JS_DefinePropertyValue(ctx, list, atom, value, JS_PROP_ENUMERABLE | JS_PROP_CONFIGURABLE);
  } else if (present < 0) {
    JS_FreeValue(ctx, JS_GetException(ctx));
  }
  JS_FreeAtom(ctx, atom);
}

static void add_match(GHashTable *by_name, const char *key, kx_node *n) {
  if (!key || !*key) return;
  GPtrArray *nodes = (GPtrArray *)g_hash_table_lookup(by_name, key);
  if (!nodes) {
    nodes = g_ptr_array_new();
    g_hash_table_insert(by_name, g_strdup(key), nodes);
  }
  g_ptr_array_add(nodes, n);
}

JSValue kx_element_get_form_elements(JSContext *ctx, JSValueConst this_val) {
  JSValue list = JS_NewArray(ctx);
  if (JS_IsException(list)) return list;
  kx_interface_install(ctx, list, &kx_form_elements_interface);
  kx_node *form = kx_this_node(ctx, this_val);
  if (!kx_node_is_element_named(form, "form")) return list;
  kx_node *root = kx_node_root(form);
  uint32_t count = 0;
  kx_form_collect_controls(form, root, root, ctx, list, &count);
  // The matches of every name and id, in list order, found in one pass so
  // that a form of many controls costs no more than a walk of them.
  GPtrArray *controls = g_ptr_array_new();
  GHashTable *by_name =
      g_hash_table_new_full(g_str_hash, g_str_equal, g_free, (GDestroyNotify)g_ptr_array_unref);
  for (uint32_t i = 0; i < count; i++) {
    JSValue v = JS_GetPropertyUint32(ctx, list, i);
    kx_node *n = kx_element_node(v);
    JS_FreeValue(ctx, v);
    if (!n) continue;
    g_ptr_array_add(controls, n);
    const char *name = kx_element_get_attr(n, "name");
    const char *id = kx_element_get_attr(n, "id");
    add_match(by_name, name, n);
    if (id && (!name || strcmp(id, name) != 0)) add_match(by_name, id, n);
  }
  for (guint i = 0; i < controls->len; i++) {
    kx_node *n = (kx_node *)controls->pdata[i];
    const char *name = kx_element_get_attr(n, "name");
    const char *id = kx_element_get_attr(n, "id");
    define_named(ctx, list, name, by_name);
    if (id && (!name || strcmp(id, name) != 0)) define_named(ctx, list, id, by_name);
  }
  g_hash_table_destroy(by_name);
  g_ptr_array_free(controls, TRUE);
  return list;
}

// ---------------------------------------------------------------------------
// Interface table
// ---------------------------------------------------------------------------

static const kx_member k_activation_members[] = {
    KX_DEF_METHOD("click", 0, kx_act_click),
    KX_DEF_METHOD("submit", 0, kx_act_submit, KX_ON_FORM),
    KX_DEF_METHOD("requestSubmit", 0, kx_act_request_submit, KX_ON_FORM),
    KX_DEF_METHOD("reset", 0, kx_act_reset, KX_ON_FORM),
    KX_DEF_GETTER("form", kx_element_get_form, KX_ON_CONTROL | KX_ON_FIELDSET | KX_ON_OPTION),
    KX_DEF_GETTER("elements", kx_element_get_form_elements, KX_ON_FORM | KX_ON_FIELDSET),
};

const kx_interface kx_activation_interface =
    KX_INTERFACE("HTMLElement (activation) and HTMLFormElement", KX_ON_ELEMENT,
                 k_activation_members);
