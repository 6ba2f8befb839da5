// Constraint validation and labels: the validity flags of a control and
// their order, the `validity` object, `validationMessage` with its fixed
// English texts, `willValidate`, checkValidity/reportValidity,
// setCustomValidity, the search for a form's first invalid control, the
// `labels` of a control and the inert element-internals object. Validity is
// computed from the document and the controls' current state at every
// read; nothing is cached. The constraint rules themselves (required,
// ranges, steps, e-mail addresses, patterns) are core's form layer.
#include <string.h>

#include "bindings/form_controls.h"
#include "url/kx_url.h"

// The values index the flags arrays and kFlagNames alike, and flag_message tests them in this same
// order, so a new flag has to be added in all of these places. FLAG_COUNT comes out as 8, the size
// written as a literal in the parameters of kx_js_compute_validity and flag_message.
enum {
  VALUE_MISSING,
  TYPE_MISMATCH,
  PATTERN_MISMATCH,
  TOO_LONG,
  TOO_SHORT,
  RANGE_UNDERFLOW,
  RANGE_OVERFLOW,
  STEP_MISMATCH,
  FLAG_COUNT
};

static const char *const kFlagNames[FLAG_COUNT] = {
    "valueMissing", "typeMismatch",   "patternMismatch", "tooLong",
    "tooShort",     "rangeUnderflow", "rangeOverflow",   "stepMismatch"};

// Gives NULL both when there is no node behind `this` and when the node is not an element.
static kx_node *element_of(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_this_node(ctx, this_val);
  return node && node->kind == KX_NODE_ELEMENT ? node : NULL;
}

// A missing type attribute arrives as NULL and matches no name. Case is ignored, so "EMAIL" counts
// as "email".
static int type_is(const char *type, const char *name) {
  return type && g_ascii_strcasecmp(type, name) == 0;
}

static int type_is_one_of(const char *type, const char *const *names) {
  for (const char *const *n = names; *n; n++)
    if (type_is(type, *n)) return 1;
  return 0;
}

// The closing NULL ends the loop in type_is_one_of.
static const char *const kBarredTypes[] = {"submit", "button", "reset", "image", "hidden", NULL};

static int is_control(const kx_node *el) {
  return kx_node_is_element_named(el, "input") || kx_node_is_element_named(el, "textarea") ||
         kx_node_is_element_named(el, "select");
}

// Callers test only whether the result is NULL: any non-NULL message counts as a custom error.
static const char *custom_message(const kx_node *el) {
  return kx_form_control_custom_validity(el);
}

// Decides by tag first, so a button element is out at the first test. An input without a type
// attribute passes the barred list, since NULL matches none of its names.
int kx_node_will_validate(const kx_node *el) {
  if (!is_control(el)) return 0;
  if (kx_element_effectively_disabled(el) || kx_form_control_readonly_bars_validation(el)) return 0;
  if (kx_node_is_element_named(el, "input") &&
      type_is_one_of(kx_element_get_attr(el, "type"), kBarredTypes))
    return 0;
  return 1;
}

// Returns owned: the value constraints are checked against.
static char *validation_value(const kx_node *el) {
  if (kx_node_is_element_named(el, "input")) {
    const char *type = kx_element_get_attr(el, "type");
    // A file input with nothing chosen yields an empty string, never NULL, because the caller
    // dereferences the result to test for emptiness.
    if (type_is(type, "file")) {
      char *name = kx_form_file_chosen_name(el);
      return name ? name : g_strdup("");
    }
    // This is the value attribute, not the checked state. Without the attribute the string is
    // empty, and kx_js_compute_validity then stops after its required check.
    if (type_is(type, "checkbox") || type_is(type, "radio")) {
      const char *v = kx_element_get_attr(el, "value");
      return g_strdup(v ? v : "");
    }
  }
  return kx_form_value_dup(el);
}

// Clears the array before anything else, so callers may pass it uninitialised, and a control
// barred from validation leaves with every flag 0. A custom message is not reflected here; callers
// look at it separately.
void kx_js_compute_validity(kx_node *el, int flags[8]) {
  for (int i = 0; i < FLAG_COUNT; i++) flags[i] = 0;
  if (!kx_node_will_validate(el)) return;
  int input = kx_node_is_element_named(el, "input");
  const char *type = input ? kx_element_get_attr(el, "type") : NULL;
  int typed = type != NULL;
  char *value = validation_value(el);
  // The required check has to come before the test for an empty value, which would otherwise end
  // the work first. It also returns at once, so valueMissing is never set together with another
  // flag.
  if (kx_form_control_supports_required(el) && kx_element_get_attr(el, "required") &&
      kx_form_control_value_missing(el, value, kx_node_root(el))) {
    flags[VALUE_MISSING] = 1;
    g_free(value);
    return;
  }
  // An empty value that is not reported as missing meets all remaining constraints: an optional
  // email input left blank gets neither typeMismatch nor tooShort.
  if (!*value) {
    g_free(value);
    return;
  }
  // Only an input with a type attribute gets here. For types with a number value, text that does
  // not convert to a number counts as a type mismatch.
  if (typed) {
    if (type_is(type, "email"))
      flags[TYPE_MISMATCH] = !kx_input_email_value_valid(el, value);
    else if (type_is(type, "url"))
      flags[TYPE_MISMATCH] = !kx_url_is_valid_absolute(value);
    else if (kx_input_type_has_number_value(type))
      flags[TYPE_MISMATCH] = !kx_input_value_to_number(type, value, NULL);
  }
  // For an input without a type attribute, type is NULL here and is handed on as such. A missing
  // pattern attribute leaves the flag at 0.
  if (input && kx_input_type_supports_text_constraints(type)) {
    const char *pattern = kx_element_get_attr(el, "pattern");
    flags[PATTERN_MISMATCH] = pattern && !kx_value_matches_pattern(value, pattern);
  }
  // Only a non-negative minlength or maxlength sets a limit.
  flags[TOO_LONG] = kx_form_control_too_long(el, value);
  // The length checks stand outside the typed blocks, so a textarea and an input without a type go
  // through them as well.
  flags[TOO_SHORT] = kx_form_control_too_short(el, value);
  if (typed) {
    // Sets both range flags through the pointers, which is why it takes the value only once.
    kx_input_value_range_state(el, value, &flags[RANGE_UNDERFLOW], &flags[RANGE_OVERFLOW]);
    flags[STEP_MISMATCH] = kx_input_value_step_mismatch(el, value);
  }
  g_free(value);
}

// Looks at the custom message before the flags and does not ask whether the control takes part in
// validation. Both callers therefore check kx_node_will_validate first; without that, a disabled
// control holding a message would count as invalid.
static int is_invalid(kx_node *el) {
  int flags[FLAG_COUNT];
  if (custom_message(el)) return 1;
  kx_js_compute_validity(el, flags);
  for (int f : flags)
    if (f) return 1;
  return 0;
}

// Walks the tree below node in document order and returns the first invalid control owned by form,
// or NULL. The root is needed for the owner lookup, and depth is the level at which node itself is
// counted.
kx_node *kx_js_form_first_invalid(kx_node *form, kx_node *node, kx_node *root, int depth) {
  if (!form || !node) return NULL;
  // An explicit stack keeps deep trees off the C stack.
  struct frame {
    kx_node *node;
    int depth;
  };
  GArray *stack = g_array_new(FALSE, FALSE, sizeof(frame));
  frame start = {node, depth};
  g_array_append_val(stack, start);
  kx_node *hit = NULL;
  while (!hit && stack->len) {
    // The frame is copied out before the array shrinks, because the appends below reuse its slot
    // and may move the storage.
    frame f = g_array_index(stack, frame, stack->len - 1);
    g_array_set_size(stack, stack->len - 1);
    kx_node *n = f.node;
    // Membership goes by form owner, not by ancestry, so a control outside the form's subtree can
    // be found as long as the walk starts high enough.
    if (n->kind == KX_NODE_ELEMENT && kx_form_owner(n, root) == form &&
        kx_node_will_validate(n) && is_invalid(n)) {
      hit = n;
      break;
    }
    // Nodes at the depth limit are still tested, but their children are not. With a start depth of
    // 0, the deepest level visited is KX_WALK_DEPTH_MAX - 1.
    if (f.depth + 1 >= KX_WALK_DEPTH_MAX || kx_walk_skips_children(n)) continue;
    // Children are pushed last to first so the first is visited first.
    for (kx_node *c = n->last_child; c; c = c->prev_sibling) {
      // Template content hangs in the tree as a document node of its own; skipping it keeps
      // controls inside templates from making a form invalid.
      if (c->kind == KX_NODE_DOCUMENT && (c->flags & KX_NODE_TEMPLATE_CONTENT)) continue;
      // For children A, B, C the stack receives C, B, A. A is popped next and its own children
      // land above B, so A's whole subtree is finished before B.
      frame child = {c, f.depth + 1};
      g_array_append_val(stack, child);
    }
  }
  g_array_free(stack, TRUE);
  return hit;
}

// ---------------------------------------------------------------------------
// validity, validationMessage, willValidate

JSValue kx_element_get_validity(JSContext *ctx, JSValueConst this_val) {
  kx_node *el = element_of(ctx, this_val);
  int flags[FLAG_COUNT] = {0};
  if (el) kx_js_compute_validity(el, flags);
  // Read apart from the flags: a barred control with a custom message shows all eight flags false,
  // yet customError true and valid false.
  int custom = custom_message(el) != NULL;
  int valid = !custom;
  // The result is a plain snapshot. A script that keeps it will not see later changes to the
  // control and has to read the property again.
  JSValue out = JS_NewObject(ctx);
  if (JS_IsException(out)) return out;
  for (int i = 0; i < FLAG_COUNT; i++) {
    JS_SetPropertyStr(ctx, out, kFlagNames[i], JS_NewBool(ctx, flags[i]));
    if (flags[i]) valid = 0;
  }
  // No check in this code produces badInput, so it is constantly false. Text that is not a number
  // appears as typeMismatch instead.
  JS_SetPropertyStr(ctx, out, "badInput", JS_FALSE);
  JS_SetPropertyStr(ctx, out, "customError", JS_NewBool(ctx, custom));
  JS_SetPropertyStr(ctx, out, "valid", JS_NewBool(ctx, valid));
  return out;
}

// The message of the first flag set, in flag order.
static const char *flag_message(const kx_node *el, const int flags[8]) {
  int input = kx_node_is_element_named(el, "input");
  const char *type = input ? kx_element_get_attr(el, "type") : NULL;
  // The wording depends on the kind of control. For a textarea or select, type is NULL, so the
  // checkbox and radio tests fall through.
  if (flags[VALUE_MISSING]) {
    if (type_is(type, "checkbox")) return "Please check this box.";
    if (type_is(type, "radio")) return "Please select one of these options.";
    if (kx_node_is_element_named(el, "select")) return "Please select an item in the list.";
    return "Please fill out this field.";
  }
  // The last text serves the types with a number value, the only others for which
  // kx_js_compute_validity sets this flag.
  if (flags[TYPE_MISMATCH]) {
    if (type_is(type, "email")) return "Please enter an email address.";
    if (type_is(type, "url")) return "Please enter a URL.";
    return "Please enter a valid value.";
  }
  if (flags[PATTERN_MISMATCH]) return "Please match the requested format.";
  if (flags[TOO_LONG]) return "Please shorten this text.";
  if (flags[TOO_SHORT]) return "Please lengthen this text.";
  if (flags[RANGE_UNDERFLOW]) return "Value must be greater than or equal to the minimum.";
  if (flags[RANGE_OVERFLOW]) return "Value must be less than or equal to the maximum.";
  if (flags[STEP_MISMATCH]) return "Please enter a valid step value.";
  return "";
}

// A custom message wins over every built-in text and is returned even for a control that is barred
// from validation.
JSValue kx_element_get_validation_message(JSContext *ctx, JSValueConst this_val) {
  kx_node *el = element_of(ctx, this_val);
  const char *custom = custom_message(el);
  if (custom) return JS_NewString(ctx, custom);
  if (!kx_node_will_validate(el)) return JS_NewString(ctx, "");
  int flags[FLAG_COUNT];
  kx_js_compute_validity(el, flags);
  return JS_NewString(ctx, flag_message(el, flags));
}

JSValue kx_element_get_will_validate(JSContext *ctx, JSValueConst this_val) {
  return JS_NewBool(ctx, kx_node_will_validate(element_of(ctx, this_val)));
}

// ---------------------------------------------------------------------------
// checkValidity, reportValidity, setCustomValidity

static void fire_invalid(JSContext *ctx, kx_node *el) {
  kx_js *js = kx_js_from_context(ctx);
  // The dispatcher makes "invalid" non-bubbling and refuses halted or
  // pumping contexts.
  if (js) kx_js_dispatch_event(js, el, "invalid", NULL);
}

// Serves both checkValidity and reportValidity. A form is judged by its controls, any other
// element by itself, and an element that is not a control counts as valid.
JSValue kx_element_check_validity(JSContext *ctx, JSValueConst this_val, int argc,
                                  JSValueConst *argv) {
  (void)argc;
  (void)argv;
  kx_node *el = element_of(ctx, this_val);
  if (!el) return JS_TRUE;
  if (kx_node_is_element_named(el, "form")) {
    kx_node *root = kx_node_root(el);
    // The search starts at the root of the tree rather than at the form, so that controls tied to
    // the form from elsewhere are included. It stops at the first hit, and only that control
    // receives the event.
    kx_node *first = kx_js_form_first_invalid(el, root, root, 0);
    if (!first) return JS_TRUE;
    // Handlers run script that may change the tree, so the verdict is settled beforehand and the
    // control is not looked at again afterwards.
    fire_invalid(ctx, first);
    return JS_FALSE;
  }
  // Controls barred from validation (disabled, readonly, buttons) are
  // valid, as form submission takes them.
  if (!kx_node_will_validate(el) || !is_invalid(el)) return JS_TRUE;
  fire_invalid(ctx, el);
  return JS_FALSE;
}

JSValue kx_element_set_custom_validity(JSContext *ctx, JSValueConst this_val, int argc,
                                       JSValueConst *argv) {
  kx_node *el = element_of(ctx, this_val);
  if (!el) return JS_UNDEFINED;
  const char *message = argc > 0 ? JS_ToCString(ctx, argv[0]) : NULL;
  // Converting the argument can run a script's toString, which may throw. The exception is dropped
  // and the setter gets NULL, the same as for a call without arguments.
  if (!message && JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
  // The message is core's form state, out of the page's attribute list.
  kx_form_control_set_custom_validity(el, message);
  if (message) JS_FreeCString(ctx, message);
  kx_js *js = kx_js_from_context(ctx);
  // No attribute or node changes here, so the mutation has to be flagged by hand.
  if (js) js->dom_mutated = 1;
  return JS_UNDEFINED;
}

// ---------------------------------------------------------------------------
// labels

int kx_js_node_is_labelable(const kx_node *el) {
  static const char *const names[] = {"button", "meter",    "output", "progress",
                                      "select", "textarea", NULL};
  // An input without a type attribute is labelable, since a NULL type does not match "hidden".
  if (kx_node_is_element_named(el, "input"))
    return !type_is(kx_element_get_attr(el, "type"), "hidden");
  for (const char *const *n = names; *n; n++)
    if (kx_node_is_element_named(el, *n)) return 1;
  return 0;
}

// Searches depth first and tests each child before going into it, so the result is the first match
// in document order. In a label holding a span with an input, followed by a select, the input is
// returned. The starting node itself is not tested, and the depth limit bounds the recursion.
kx_node *kx_js_first_labelable_descendant(kx_node *node, int depth) {
  if (!node || depth >= KX_WALK_DEPTH_MAX) return NULL;
  for (kx_node *c = node->first_child; c; c = c->next_sibling) {
    if (kx_js_node_is_labelable(c)) return c;
    kx_node *hit = kx_js_first_labelable_descendant(c, depth + 1);
    if (hit) return hit;
  }
  return NULL;
}

// Starts at the parent, so a node is not its own ancestor.
static int is_ancestor(const kx_node *ancestor, const kx_node *node) {
  for (const kx_node *p = node->parent; p; p = p->parent)
    if (p == ancestor) return 1;
  return 0;
}

static int label_belongs(const kx_node *label, const kx_node *el, const char *id) {
  const char *for_id = kx_element_get_attr(label, "for");
  // A for attribute decides alone, even when it is empty: a label with for="a" wrapped around a
  // control with id "b" does not belong to it. Ids are compared with regard to case, and an empty
  // id matches nothing.
  if (for_id) return id && *id && strcmp(id, for_id) == 0;
  return is_ancestor(label, el);
}

JSValue kx_element_get_labels(JSContext *ctx, JSValueConst this_val) {
  JSValue out = JS_NewArray(ctx);
  kx_node *el = element_of(ctx, this_val);
  kx_js *js = kx_js_from_context(ctx);
  // Everything that cannot have labels gets an empty array rather than null.
  if (JS_IsException(out) || !kx_js_node_is_labelable(el) || !js || !js->document_root) return out;
  const char *id = kx_element_get_attr(el, "id");
  // Breadth first over the whole document, level by level in child order.
  GQueue queue = G_QUEUE_INIT;
  // The root is only expanded, not tested itself. A label outside this document's tree is not
  // found.
  g_queue_push_tail(&queue, js->document_root);
  uint32_t count = 0;
  // The loop runs until the queue is empty, so no links are left to free for the queue on the C
  // stack.
  while (!g_queue_is_empty(&queue)) {
    kx_node *n = (kx_node *)g_queue_pop_head(&queue);
    for (kx_node *c = n->first_child; c; c = c->next_sibling) {
      if (kx_node_is_element_named(c, "label") && label_belongs(c, el, id))
        JS_SetPropertyUint32(ctx, out, count++, kx_make_element(ctx, c));
      g_queue_push_tail(&queue, c);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Element internals: an inert stand-in, new on every call

static JSValue internals_noop(JSContext *ctx, JSValueConst this_val, int argc,
                              JSValueConst *argv) {
  (void)ctx;
  (void)this_val;
  (void)argc;
  (void)argv;
  // As `has` this gives undefined, which scripts read as false, and as `forEach` it never calls
  // the callback.
  return JS_UNDEFINED;
}

static JSValue internals_check_validity(JSContext *ctx, JSValueConst this_val, int argc,
                                        JSValueConst *argv) {
  (void)ctx;
  (void)this_val;
  (void)argc;
  (void)argv;
  return JS_TRUE;
}

// JS_SetPropertyStr takes over the new function value, so nothing is freed here. The length is
// what scripts see as the function's own `length`.
static void add_method(JSContext *ctx, JSValueConst obj, const char *name, JSCFunction *fn,
                       int length) {
  JS_SetPropertyStr(ctx, obj, name, JS_NewCFunction(ctx, fn, name, length));
}

JSValue kx_element_attachInternals(JSContext *ctx, JSValueConst this_val, int argc,
                                   JSValueConst *argv) {
  (void)argc;
  (void)argv;
  JSValue out = JS_NewObject(ctx);
  if (JS_IsException(out)) return out;
  // Reading the property can run a getter that throws. The exception is cleared so that the caller
  // still gets an object, with shadowRoot null.
  JSValue shadow = JS_GetPropertyStr(ctx, this_val, "shadowRoot");
  if (JS_IsException(shadow)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    shadow = JS_NULL;
  }
  // Ownership of shadow passes to out. In the undefined case null is stored instead, and undefined
  // needs no release.
  JS_SetPropertyStr(ctx, out, "shadowRoot", JS_IsUndefined(shadow) ? JS_NULL : shadow);
  JS_SetPropertyStr(ctx, out, "form", JS_NULL);
  JS_SetPropertyStr(ctx, out, "willValidate", JS_TRUE);
  JS_SetPropertyStr(ctx, out, "validationMessage", JS_NewString(ctx, ""));
  JS_SetPropertyStr(ctx, out, "labels", JS_NewArray(ctx));
  JSValue validity = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, validity, "valid", JS_TRUE);
  // From here on validity belongs to out and must not be freed separately; the same holds for
  // states below.
  JS_SetPropertyStr(ctx, out, "validity", validity);
  JSValue states = JS_NewObject(ctx);
  static const struct {
    const char *name;
    int length;
  } state_methods[] = {{"add", 1}, {"delete", 1}, {"has", 1}, {"clear", 0}, {"forEach", 1}};
  for (const auto &m : state_methods) add_method(ctx, states, m.name, internals_noop, m.length);
  JS_SetPropertyStr(ctx, out, "states", states);
  static const struct {
    const char *name;
    int length;
  } methods[] = {{"setFormValue", 2},   {"setValidity", 3}, {"associateForm", 1},
                 {"_connect", 1},       {"_disconnect", 0}};
  for (const auto &m : methods) add_method(ctx, out, m.name, internals_noop, m.length);
  add_method(ctx, out, "checkValidity", internals_check_validity, 0);
  add_method(ctx, out, "reportValidity", internals_check_validity, 0);
  return out;
}

// Each read builds a fresh object, so two reads of the property do not compare equal. Passing NULL
// for argv is fine because the arguments are ignored.
JSValue kx_element_get_internals(JSContext *ctx, JSValueConst this_val) {
  return kx_element_attachInternals(ctx, this_val, 0, NULL);
}

// ---------------------------------------------------------------------------
// Interface table
// ---------------------------------------------------------------------------

static const kx_member k_validation_members[] = {
    KX_DEF_GETTER("validity", kx_element_get_validity),
    KX_DEF_GETTER("validationMessage", kx_element_get_validation_message),
    KX_DEF_GETTER("willValidate", kx_element_get_will_validate),
    KX_DEF_METHOD("checkValidity", 0, kx_element_check_validity),
    KX_DEF_METHOD("reportValidity", 0, kx_element_check_validity),
    KX_DEF_METHOD("setCustomValidity", 1, kx_element_set_custom_validity),
    KX_DEF_GETTER("labels", kx_element_get_labels),
    KX_DEF_METHOD("attachInternals", 0, kx_element_attachInternals),
    KX_DEF_GETTER("_internals", kx_element_get_internals),
};

const kx_interface kx_validation_interface =
    KX_INTERFACE("Form controls (validation and labels)", KX_ON_CONTROL, k_validation_members);
