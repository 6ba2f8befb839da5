// Private to the DOM bindings: the form-control members (form_controls.cpp)
// and the constraint-validation members (validation.cpp) of node wrappers,
// listed in those files' interface tables, and the routines the two files share.
#pragma once

#include "bindings/bindings_internal.h"

// Fires a bubbling, cancelable event of `type` at `node` when the context
// exists and is neither halted nor pumping its main loop.
void kx_form_fire_simple(JSContext *ctx, kx_node *node, const char *type);
// Formats `x` with the fewest significant digits (1 to 17, %g style,
// locale-independent) that read back as exactly `x`.
void kx_form_num_to_str(char buffer[40], double x);
// The number-valued kind of an input (kx_form_input_kind values); 0 for
// other elements and input types.
int kx_input_kind_of(const kx_node *el);
// Reads `text` as a value of input kind `kind`: number and range as
// decimals, date, week and datetime-local as milliseconds since
// 1970-01-01T00:00Z, month as months since 1970-01 (as a date: the first
// day of the month in milliseconds), time as milliseconds since midnight.
// With `as_date` set, number, range and datetime-local fail. Returns 1 and
// stores *out, or 0 (absent or empty text, no parse).
int kx_input_value_to_ms(int kind, const char *text, int as_date, double *out);
// Returns owned (g_free): the value text of number `x` for input kind
// `kind`, or NULL when `x` is not finite, beyond the kind's limits or gives
// a year outside 1..275760.
char *kx_input_ms_to_value(int kind, double x);
// Returns owned (g_free): what `value` answers for `el` (never NULL).
char *kx_form_value_dup(const kx_node *el);
// Sets the current value of `el` as the `value` setter does for text (not
// for progress, meter, output or file inputs).
void kx_form_set_value(JSContext *ctx, kx_node *el, const char *text);
// Sets the checkedness of `el`; checking a radio unchecks its group first.
void kx_form_set_checked(JSContext *ctx, kx_node *el, int on);

#define KX_FC_GET(name) JSValue name(JSContext *ctx, JSValueConst this_val)
#define KX_FC_SET(name) JSValue name(JSContext *ctx, JSValueConst this_val, JSValueConst value)
#define KX_FC_METHOD(name) \
  JSValue name(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv)
KX_FC_GET(kx_element_get_value_prop);
KX_FC_SET(kx_element_set_value_prop);
KX_FC_GET(kx_element_get_default_value);
KX_FC_SET(kx_element_set_default_value);
KX_FC_GET(kx_element_get_checked);
KX_FC_SET(kx_element_set_checked);
KX_FC_GET(kx_element_get_selected);
KX_FC_SET(kx_element_set_selected);
// defaultChecked (magic 0), defaultSelected (1) and disabled (2): presence
// of the attribute; the setter writes it empty or removes it (recorded).
JSValue kx_element_get_flag_attr(JSContext *ctx, JSValueConst this_val, int magic);
JSValue kx_element_set_flag_attr(JSContext *ctx, JSValueConst this_val, JSValueConst value,
                                 int magic);
KX_FC_GET(kx_element_get_label_prop);
KX_FC_SET(kx_element_set_label_prop);
KX_FC_GET(kx_element_get_indeterminate);
KX_FC_GET(kx_element_get_progress_position);
KX_FC_GET(kx_input_get_files);
KX_FC_METHOD(kx_input_select);
KX_FC_METHOD(kx_input_setSelectionRange);
KX_FC_METHOD(kx_input_setRangeText);
KX_FC_GET(kx_element_get_selection_start);
KX_FC_GET(kx_element_get_selection_end);
KX_FC_GET(kx_element_get_selection_dir);
KX_FC_METHOD(kx_input_stepUp);
KX_FC_METHOD(kx_input_stepDown);
KX_FC_GET(kx_element_get_value_as_number);
KX_FC_SET(kx_element_set_value_as_number);
KX_FC_GET(kx_element_get_value_as_date);
KX_FC_SET(kx_element_set_value_as_date);

// Constraint validation and labels (validation.cpp).
// Clears the eight flags (valueMissing, typeMismatch, patternMismatch,
// tooLong, tooShort, rangeUnderflow, rangeOverflow, stepMismatch, in that
// order) and sets those that apply to `el`.
void kx_js_compute_validity(kx_node *el, int flags[8]);
// 1 when `el` is an input (not hidden), button, meter, output, progress,
// select or textarea.
int kx_js_node_is_labelable(const kx_node *el);
// 1 when `el` takes part in constraint validation.
int kx_node_will_validate(const kx_node *el);
// The first control in pre-order from `node` (KX_TREE_MAX_DEPTH levels) owned by `form`
// (owners within `root`) that will validate and is invalid; NULL for none.
kx_node *kx_js_form_first_invalid(kx_node *form, kx_node *node, kx_node *root, int depth);
// The first labelable descendant of `node` in pre-order (KX_TREE_MAX_DEPTH levels).
kx_node *kx_js_first_labelable_descendant(kx_node *node, int depth);
KX_FC_GET(kx_element_get_validity);
KX_FC_GET(kx_element_get_validation_message);
KX_FC_GET(kx_element_get_will_validate);
KX_FC_METHOD(kx_element_check_validity);
KX_FC_METHOD(kx_element_set_custom_validity);
KX_FC_GET(kx_element_get_labels);
KX_FC_METHOD(kx_element_attachInternals);
KX_FC_GET(kx_element_get_internals);
#undef KX_FC_GET
#undef KX_FC_SET
#undef KX_FC_METHOD
