// Form-control members of node wrappers: value and its defaults, checked and
// selected with theirs, disabled, label, indeterminate, position, files, the
// text-selection members, stepping and the typed values valueAsNumber and
// valueAsDate. The current state of a control lives in core's form layer,
// apart from the content attributes that hold its defaults; these members
// only read and write it there. The text selection is kept on the wrapper
// under engine-private keys (KX_JS_KEY_SELECTION_*), the file list in
// hidden properties that cache it per choice of file.
#include <gio/gio.h>
#include <math.h>
#include <string.h>

#include "bindings/bindings_internal.h"
#include "bindings/form_controls.h"

// Connects the form properties seen by script to the control state in core. A property call
// resolves its element, converts the script value, and goes through helpers such as
// kx_form_value_dup and kx_form_set_value, which choose between live state and attribute by
// element and input type. Typed values pass through a pair of converters, text to number and
// number to text, shared by valueAsNumber, valueAsDate and stepping. Text-range edits and steps
// write back through the `value` property and then fire input and change. Strings named or
// returned as duplicates are owned by the receiver and freed with g_free.
static const double kMsPerDay = 86400000.0;

// Gives NULL for wrappers of other node kinds, such as text, so the members below need a single
// check for "no element".
static kx_node *element_of(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_this_node(ctx, this_val);
  return node && node->kind == KX_NODE_ELEMENT ? node : NULL;
}

// `el` must not be NULL. An element without a type attribute matches no type at all, not even
// "text"; callers treat that case as their default.
static int type_is(const kx_node *el, const char *type) {
  const char *t = kx_element_get_attr(el, "type");
  return t && g_ascii_strcasecmp(t, type) == 0;
}

static int named_ci(const kx_node *el, const char *name) {
  return el && el->kind == KX_NODE_ELEMENT && el->name && g_ascii_strcasecmp(el->name, name) == 0;
}

static int is_input(const kx_node *el) { return kx_node_is_element_named(el, "input"); }

// Converts `value` to an owned UTF-8 string; NULL with an exception pending
// when it does not convert.
static char *to_string_dup(JSContext *ctx, JSValueConst value) {
  const char *text = JS_ToCString(ctx, value);
  if (!text) return NULL;
  char *out = g_strdup(text);
  JS_FreeCString(ctx, text);
  return out;
}

// Takes ownership of `text` and frees it after making the script string. NULL becomes the empty
// string.
static JSValue owned_string(JSContext *ctx, char *text) {
  JSValue out = JS_NewString(ctx, text ? text : "");
  g_free(text);
  return out;
}

// Flags the page's DOM as changed. Changes to live control state need this call because they do
// not have to touch an attribute. With no page behind the context it does nothing.
static void note_mutated(JSContext *ctx) {
  kx_js *js = kx_js_from_context(ctx);
  if (js) js->dom_mutated = 1;
}

void kx_form_fire_simple(JSContext *ctx, kx_node *node, const char *type) {
  kx_js *js = kx_js_from_context(ctx);
  // The dispatcher itself refuses halted contexts and main-loop pumps.
  if (js && node) kx_js_dispatch_event(js, node, type, NULL);
}

// ---------------------------------------------------------------------------
// Numbers of meter and progress elements

// A number attribute as meter and progress read it: absent, blank or not
// wholly a finite number gives `fallback`.
static double number_attr(const kx_node *el, const char *name, double fallback) {
  const char *v = kx_element_get_attr(el, name);
  if (!v) return fallback;
  while (*v && g_ascii_isspace(*v)) v++;
  if (!*v) return fallback;
  char *end = NULL;
  // g_ascii_strtod reads a point as the decimal sign in any locale, which attribute text requires.
  double x = g_ascii_strtod(v, &end);
  // The finite check is needed because the parser also accepts words such as "inf" and "nan". When
  // end equals v, no number was read.
  if (!end || end == v || !isfinite(x)) return fallback;
  while (*end && g_ascii_isspace(*end)) end++;
  // Trailing blanks are allowed but other text is not: "5 " gives 5, while "5px" gives the
  // fallback.
  return *end ? fallback : x;
}

static double clampd(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

static double meter_value(const kx_node *el) {
  double min = number_attr(el, "min", 0);
  double max = number_attr(el, "max", 1);
  // Keeps the range ordered before clamping. With min="5" and no max, the default max of 1 is
  // raised to 5, so the meter's value is 5 whatever the attribute says.
  if (max < min) max = min;
  return clampd(number_attr(el, "value", 0), min, max);
}

// The value of a progress element and its position (-1: indeterminate).
static double progress_value(const kx_node *el, double *position) {
  double max = number_attr(el, "max", 1);
  // A max of zero or less falls back to 1, which also keeps the division for the position from
  // dividing by zero.
  if (!(max > 0)) max = 1;
  // Presence of the attribute, not its content, separates the two states: without it the position
  // is -1, while value="abc" is a determinate 0 with position 0.
  if (!kx_element_get_attr(el, "value")) {
    if (position) *position = -1;
    return 0;
  }
  double value = number_attr(el, "value", 0);
  if (!(value > 0)) value = 0;
  if (value > max) value = max;
  // Since value was limited to 0..max, the position lies in 0..1; value 30 with max 120 gives
  // 0.25.
  if (position) *position = value / max;
  return value;
}

// Writes the shortest decimal text that reads back as the same double, by trying one more
// significant digit each round. For 0.1 the first round already gives "0.1". Seventeen digits are
// enough for any finite double, so the last round returns without comparing; NaN, which never
// equals itself, also ends there.
void kx_form_num_to_str(char buffer[40], double x) {
  for (int precision = 1; precision <= 17; precision++) {
    // Holds the built format, at most "%.17g" and its terminator, 6 bytes.
    char format[8];
    g_snprintf(format, sizeof format, "%%.%dg", precision);
    g_ascii_formatd(buffer, 40, format, x);
    if (precision == 17 || g_ascii_strtod(buffer, NULL) == x) return;
  }
}

// Stores a finite number in attribute `name` (recorded); an infinite or NaN
// number throws.
static JSValue set_number_attr(JSContext *ctx, kx_node *el, const char *name, JSValueConst value) {
  double x;
  // Conversion comes first, so an exception thrown by the value's own code reaches the page, and
  // the attribute is written only for a finite result.
  if (JS_ToFloat64(ctx, &x, value) < 0) return JS_EXCEPTION;
  if (!isfinite(x)) return JS_ThrowTypeError(ctx, "The value provided is non-finite.");
  char text[40];
  kx_form_num_to_str(text, x);
  kx_attr_write_recorded(kx_js_from_context(ctx), el, name, text);
  return JS_UNDEFINED;
}

// ---------------------------------------------------------------------------
// Typed values: text to number and back

int kx_input_kind_of(const kx_node *el) {
  // A result of 0 means "no typed value": callers use it to answer NaN or null, or to throw.
  if (!is_input(el)) return 0;
  return (int)kx_form_input_kind_of_type(kx_element_get_attr(el, "type"));
}

// A number as number and range inputs give it: at least one character read,
// then only spaces and tabs, and finite.
static int read_plain_number(const char *text, double *out) {
  char *end = NULL;
  double x = g_ascii_strtod(text, &end);
  // Rejects text with no leading number and results that are not finite. Together with the
  // trailing check below, "12 " is read as 12 and "12a" is refused.
  if (!end || end == text || !isfinite(x)) return 0;
  while (*end == ' ' || *end == '\t') end++;
  if (*end) return 0;
  *out = x;
  return 1;
}

// "YYYY-MM" with a year in 1..275760: the year and month.
static int read_month(const char *text, int64_t *year, int64_t *month) {
  const char *p = kx_dt_rd_digits(text, 4, 9, year);
  if (!p || *p != '-') return 0;
  p = kx_dt_rd_digits(p + 1, 2, 2, month);
  // Text left over after the month makes the whole value invalid, so a full date is not taken for
  // a month.
  if (!p || *p) return 0;
  return *year >= 1 && *year <= 275760 && *month >= 1 && *month <= 12;
}

// Returns 1 with the number in `out`, or 0 when the text is empty or does not suit the kind. The
// unit depends on the kind: number and range give the number itself, month gives a count of months
// unless `as_date` is set, and the other date and time kinds go to kx_input_value_to_number. With
// `as_date`, kinds that have no Date form return 0.
int kx_input_value_to_ms(int kind, const char *text, int as_date, double *out) {
  if (!text || !*text || !out) return 0;
  switch (kind) {
    case KX_FORM_INPUT_NUMBER:
    case KX_FORM_INPUT_RANGE:
      return !as_date && read_plain_number(text, out);
    case KX_FORM_INPUT_MONTH: {
      int64_t year, month;
      if (!read_month(text, &year, &month)) return 0;
      // As a date, a month is the first of that month in milliseconds. As a number it counts
      // months from January 1970: 23641 is 1970 * 12 + 1, so "1970-01" gives 0 and "2024-03" gives
      // 3 + 24288 - 23641 = 650.
      if (as_date)
        *out = (double)kx_dt_days_from_civil(year, (int)month, 1) * kMsPerDay;
      else
        *out = (double)(month + year * 12 - 23641);
      return 1;
    }
    case KX_FORM_INPUT_DATETIME_LOCAL:
      if (as_date) return 0;
      return kx_input_value_to_number("datetime-local", text, out);
    case KX_FORM_INPUT_DATE:
      return kx_input_value_to_number("date", text, out);
    case KX_FORM_INPUT_WEEK:
      return kx_input_value_to_number("week", text, out);
    case KX_FORM_INPUT_TIME:
      return kx_input_value_to_number("time", text, out);
    default:
      return 0;
  }
}

// The upper year is the one in which the range of JavaScript dates ends.
static int year_in_range(int64_t year) { return year >= 1 && year <= 275760; }

// "HH:MM", with seconds and milliseconds only when they are not zero.
static void append_time(GString *out, int64_t t) {
  // The floor modulo maps negative times into the day before: -60000 becomes 86340000 and prints
  // as "23:59".
  int64_t ms = kx_dt_floormod(t, 86400000);
  // Splits the milliseconds of the day by division and remainder: 45296007 gives h = 12, m = 34, s
  // = 56 and f = 7, printed as "12:34:56.007".
  int h = (int)(ms / 3600000), m = (int)(ms / 60000 % 60), s = (int)(ms / 1000 % 60),
      f = (int)(ms % 1000);
  if (f)
    g_string_append_printf(out, "%02d:%02d:%02d.%03d", h, m, s, f);
  else if (s)
    g_string_append_printf(out, "%02d:%02d:%02d", h, m, s);
  else
    g_string_append_printf(out, "%02d:%02d", h, m);
}

// "YYYY-MM-DD" of a day number, or 0 when its year is outside 1..275760.
static int append_date(GString *out, int64_t days) {
  int64_t year;
  int month, day;
  kx_dt_civil_from_days(days, &year, &month, &day);
  // The check comes before the append, so a rejected date leaves `out` as it was.
  if (!year_in_range(year)) return 0;
  g_string_append_printf(out, "%04lld-%02d-%02d", (long long)year, month, day);
  return 1;
}

char *kx_input_ms_to_value(int kind, double x) {
  // The inverse of kx_input_value_to_ms: returns owned text, or NULL when `x` has no valid text
  // for the kind. NaN and infinities are refused at once because the casts to integers below are
  // undefined for them.
  if (!isfinite(x)) return NULL;
  // The largest distance from 1970, in milliseconds, that a JavaScript Date can hold. The limits
  // also keep the casts to int64_t in range; number and range inputs are exempt because they are
  // never cast.
  double limit = 8.64e15;
  if (kind == KX_FORM_INPUT_TIME) limit = 1e9;
  if (kind == KX_FORM_INPUT_MONTH) limit = 1e8;
  if (kind != KX_FORM_INPUT_NUMBER && kind != KX_FORM_INPUT_RANGE && fabs(x) > limit) return NULL;
  GString *out = g_string_new(NULL);
  int ok = 1;
  switch (kind) {
    case KX_FORM_INPUT_NUMBER:
    case KX_FORM_INPUT_RANGE: {
      char text[40];
      kx_form_num_to_str(text, x);
      g_string_append(out, text);
      break;
    }
    case KX_FORM_INPUT_DATE:
      // Rounding down matters before 1970: -1 ms belongs to day -1, 1969-12-31, whereas truncation
      // would give day 0.
      ok = append_date(out, (int64_t)floor(x / kMsPerDay));
      break;
    case KX_FORM_INPUT_MONTH: {
      int64_t m = (int64_t)floor(x);
      // Subtracting the floor remainder makes the division exact for negative counts too. For 650
      // the remainder is 2 and the year 1970 + 54 = 2024, month 3; for -1 the remainder is 11 and
      // the year 1969, month 12.
      int64_t year = 1970 + (m - kx_dt_floormod(m, 12)) / 12;
      ok = year_in_range(year);
      if (ok)
        g_string_append_printf(out, "%04lld-%02d", (long long)year,
                               (int)kx_dt_floormod(m, 12) + 1);
      break;
    }
    case KX_FORM_INPUT_WEEK: {
      int64_t days = (int64_t)floor(x / kMsPerDay);
      int64_t week_year;
      kx_dt_civil_from_days(days + 3, &week_year, NULL, NULL);
      int64_t week = (days - kx_dt_iso_week1_monday(week_year)) / 7 + 1;
      ok = year_in_range(week_year);
      if (ok) g_string_append_printf(out, "%04lld-W%02d", (long long)week_year, (int)week);
      break;
    }
    case KX_FORM_INPUT_TIME:
      append_time(out, (int64_t)floor(x));
      break;
    case KX_FORM_INPUT_DATETIME_LOCAL: {
      // The day is split off by rounding down, so what remains for the time lies within one day.
      // For -1 the day is -1 and the rest 86399999, giving "1969-12-31T23:59:59.999".
      int64_t days = (int64_t)floor(x / kMsPerDay);
      ok = append_date(out, days);
      if (ok) {
        g_string_append_c(out, 'T');
        append_time(out, (int64_t)floor(x) - days * 86400000);
      }
      break;
    }
    default:
      ok = 0;
  }
  // Failure releases the builder together with its buffer; on success only the builder goes and
  // the caller receives the characters.
  if (!ok) {
    g_string_free(out, TRUE);
    return NULL;
  }
  return g_string_free(out, FALSE);
}

// ---------------------------------------------------------------------------
// value and defaultValue

// How an input's value relates to its value attribute.
enum value_mode { MODE_VALUE, MODE_DEFAULT, MODE_DEFAULT_ON, MODE_FILENAME };

// Decides whether `value` means live state, the attribute, the attribute with "on" as its default,
// or a file name. An input with no type, or one not listed here, behaves like a text field and
// uses live state.
static value_mode input_value_mode(const kx_node *input) {
  static const char *const defaults[] = {"hidden", "submit", "image", "reset", "button", NULL};
  if (type_is(input, "checkbox") || type_is(input, "radio")) return MODE_DEFAULT_ON;
  if (type_is(input, "file")) return MODE_FILENAME;
  for (const char *const *t = defaults; *t; t++)
    if (type_is(input, *t)) return MODE_DEFAULT;
  return MODE_VALUE;
}

static char *attr_dup(const kx_node *el, const char *name, const char *fallback) {
  // The fallback covers only an absent attribute. A checkbox with value="" therefore reports the
  // empty string and not "on".
  const char *v = kx_element_get_attr(el, name);
  return g_strdup(v ? v : fallback);
}

char *kx_form_value_dup(const kx_node *el) {
  // NULL and non-element nodes give an owned empty string, so the caller can free the result in
  // the same way as the others.
  if (!el || el->kind != KX_NODE_ELEMENT) return g_strdup("");
  if (kx_node_is_element_named(el, "textarea") || kx_node_is_element_named(el, "select"))
    return kx_form_control_value_dup(el);
  if (kx_node_is_element_named(el, "output")) return kx_node_collect_text(el);
  if (kx_node_is_element_named(el, "option")) return kx_option_value_dup(el);
  // Elements without form state of their own simply report their value attribute; from here on the
  // type of the input decides.
  if (!is_input(el)) return attr_dup(el, "value", "");
  switch (input_value_mode(el)) {
    case MODE_VALUE:
      return kx_form_control_value_dup(el);
    case MODE_DEFAULT_ON:
      return attr_dup(el, "value", "on");
    case MODE_FILENAME: {
      // Pages see a made-up directory, never where the file lives.
      char *name = kx_form_file_chosen_name(el);
      // With no file chosen there is no name, and the result is empty instead of a bare directory.
      char *out = name ? g_strconcat("C:\\fakepath\\", name, NULL) : g_strdup("");
      g_free(name);
      return out;
    }
    case MODE_DEFAULT:
      break;
  }
  return attr_dup(el, "value", "");
}

JSValue kx_element_get_value_prop(JSContext *ctx, JSValueConst this_val) {
  kx_node *el = element_of(ctx, this_val);
  if (!el) return JS_NewString(ctx, "");
  // Progress and meter answer with numbers, not strings. value_through_property relies on that
  // difference and returns NULL for them.
  if (kx_node_is_element_named(el, "progress")) return JS_NewFloat64(ctx, progress_value(el, NULL));
  if (kx_node_is_element_named(el, "meter")) return JS_NewFloat64(ctx, meter_value(el));
  return owned_string(ctx, kx_form_value_dup(el));
}

// A select takes the first option whose value is `text` as its one
// selected option; no match leaves none selected.
static void select_by_value(kx_node *select, const char *text) {
  kx_node *match = NULL;
  // Each visit does two jobs: it remembers the first option whose value matches and clears the
  // selection of the option it looks at. Nodes that are not options are skipped.
  auto visit = [&](kx_node *o) {
    if (!kx_node_is_element_named(o, "option")) return;
    char *v = kx_option_value_dup(o);
    if (!match && strcmp(v, text) == 0) match = o;
    g_free(v);
    kx_option_set_selected(o, 0);
  };
  // Reaches options that are direct children and those one level down in an optgroup; options
  // nested deeper are not visited.
  for (kx_node *c = select->first_child; c; c = c->next_sibling) {
    if (kx_node_is_element_named(c, "optgroup"))
      for (kx_node *o = c->first_child; o; o = o->next_sibling) visit(o);
    else
      visit(c);
  }
  // Done after the pass because each visit clears its option, so a selection made before that step
  // would be lost again.
  if (match) kx_option_set_selected(match, 1);
}

// The common write path for script values, without firing events. Selects pick an option,
// textareas and text-like inputs change live state, and the rest write the value attribute. `text`
// must not be NULL, since a select compares it with strcmp; clearing is done with "".
void kx_form_set_value(JSContext *ctx, kx_node *el, const char *text) {
  kx_js *js = kx_js_from_context(ctx);
  if (kx_node_is_element_named(el, "select"))
    select_by_value(el, text);
  else if (kx_node_is_element_named(el, "textarea") ||
           (is_input(el) && input_value_mode(el) == MODE_VALUE))
    kx_form_control_set_value(el, text);
  else
    kx_attr_write_recorded(js, el, "value", text);
  note_mutated(ctx);
}

JSValue kx_element_set_value_prop(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  kx_node *el = element_of(ctx, this_val);
  if (!el) return JS_UNDEFINED;
  // These two keep a number in the attribute, so the value must convert to a finite number, not
  // merely to text.
  if (kx_node_is_element_named(el, "progress") || kx_node_is_element_named(el, "meter"))
    return set_number_attr(ctx, el, "value", value);
  if (kx_node_is_element_named(el, "output")) return kx_markup_set_text_content(ctx, this_val, value);
  char *text = to_string_dup(ctx, value);
  // The text is converted before the control is touched, so a throwing conversion leaves its state
  // unchanged.
  if (!text) return JS_EXCEPTION;
  if (is_input(el) && input_value_mode(el) == MODE_FILENAME) {
    // Only the user chooses a file; a page may only clear the choice.
    if (*text) {
      g_free(text);
      return kx_throw_dom(ctx, "InvalidStateError",
                          "A file input's value can only be set to the empty string.");
    }
    // Passing NULL as the choice clears it, which is why only the empty string gets this far.
    kx_form_file_choose(el, NULL);
    note_mutated(ctx);
  } else {
    kx_form_set_value(ctx, el, text);
  }
  g_free(text);
  return JS_UNDEFINED;
}

JSValue kx_element_get_default_value(JSContext *ctx, JSValueConst this_val) {
  kx_node *el = element_of(ctx, this_val);
  if (!el) return JS_NewString(ctx, "");
  // Reads the default and not the current value, so typing into the control does not alter the
  // answer.
  return owned_string(ctx, kx_form_control_default_value_dup(el));
}

JSValue kx_element_set_default_value(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  kx_node *el = element_of(ctx, this_val);
  if (!el) return JS_UNDEFINED;
  // A textarea's default is its text: its children are replaced as by
  // textContent, which keeps the tree bookkeeping right.
  if (kx_node_is_element_named(el, "textarea"))
    return kx_markup_set_text_content(ctx, this_val, value);
  char *text = to_string_dup(ctx, value);
  if (!text) return JS_EXCEPTION;
  kx_attr_write_recorded(kx_js_from_context(ctx), el, "value", text);
  g_free(text);
  return JS_UNDEFINED;
}

// ---------------------------------------------------------------------------
// checked, selected and their defaults

JSValue kx_element_get_checked(JSContext *ctx, JSValueConst this_val) {
  return JS_NewBool(ctx, kx_form_control_checked(element_of(ctx, this_val)));
}

void kx_form_set_checked(JSContext *ctx, kx_node *el, int on) {
  // Switching a radio on first clears its group and then sets the button, so the clearing cannot
  // undo the new state. Switching one off leaves the group alone.
  if (on && is_input(el) && type_is(el, "radio")) kx_clear_radio_group_for(NULL, el);
  kx_form_control_set_checked(el, on);
  note_mutated(ctx);
}

JSValue kx_element_set_checked(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  kx_node *el = element_of(ctx, this_val);
  int on = JS_ToBool(ctx, value);
  // A negative result means the conversion failed and its exception must be passed on, even when
  // there is no element.
  if (!el || on < 0) return on < 0 ? JS_EXCEPTION : JS_UNDEFINED;
  kx_form_set_checked(ctx, el, on);
  return JS_UNDEFINED;
}

// The three default flags share one getter and setter: magic 0 checked,
// 1 selected, 2 disabled.
static const char *const kFlagAttrs[] = {"checked", "selected", "disabled"};

JSValue kx_element_get_flag_attr(JSContext *ctx, JSValueConst this_val, int magic) {
  kx_node *el = element_of(ctx, this_val);
  if (!el || magic < 0 || magic > 2) return JS_FALSE;
  // Presence alone counts, as is usual for boolean attributes: disabled="false" still reads as
  // true.
  return JS_NewBool(ctx, kx_element_get_attr(el, kFlagAttrs[magic]) != NULL);
}

JSValue kx_element_set_flag_attr(JSContext *ctx, JSValueConst this_val, JSValueConst value,
                                 int magic) {
  kx_node *el = element_of(ctx, this_val);
  int on = JS_ToBool(ctx, value);
  if (on < 0) return JS_EXCEPTION;
  if (!el || magic < 0 || magic > 2) return JS_UNDEFINED;
  // On is written as an empty attribute; off passes NULL instead of text, since an attribute
  // reading "false" would still count as on.
  kx_attr_write_recorded(kx_js_from_context(ctx), el, kFlagAttrs[magic], on ? "" : NULL);
  return JS_UNDEFINED;
}

JSValue kx_element_get_selected(JSContext *ctx, JSValueConst this_val) {
  return JS_NewBool(ctx, kx_option_selected(element_of(ctx, this_val)));
}

JSValue kx_element_set_selected(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  kx_node *el = element_of(ctx, this_val);
  int on = JS_ToBool(ctx, value);
  // The conversion result is checked before the element kind, so a failed conversion is reported
  // on other elements as well.
  if (on < 0) return JS_EXCEPTION;
  if (!kx_node_is_element_named(el, "option")) return JS_UNDEFINED;
  kx_option_set_selected(el, on);
  note_mutated(ctx);
  return JS_UNDEFINED;
}

// ---------------------------------------------------------------------------
// label, indeterminate, position

JSValue kx_element_get_label_prop(JSContext *ctx, JSValueConst this_val) {
  kx_node *el = element_of(ctx, this_val);
  // An option's label comes from its own helper, while optgroup and track use only the label
  // attribute, with "" when it is absent.
  if (kx_node_is_element_named(el, "option")) return owned_string(ctx, kx_option_label_dup(el));
  if (kx_node_is_element_named(el, "optgroup") || kx_node_is_element_named(el, "track"))
    return owned_string(ctx, attr_dup(el, "label", ""));
  return JS_UNDEFINED;
}

JSValue kx_element_set_label_prop(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  kx_node *el = element_of(ctx, this_val);
  if (!kx_node_is_element_named(el, "option") && !kx_node_is_element_named(el, "optgroup") &&
      !kx_node_is_element_named(el, "track"))
    return JS_UNDEFINED;
  char *text = to_string_dup(ctx, value);
  if (!text) return JS_EXCEPTION;
  kx_element_set_attr(el, "label", text);
  note_mutated(ctx);
  g_free(text);
  return JS_UNDEFINED;
}

JSValue kx_element_get_indeterminate(JSContext *ctx, JSValueConst this_val) {
  (void)this_val;
  return JS_NewInt32(ctx, 0);
}

JSValue kx_element_get_progress_position(JSContext *ctx, JSValueConst this_val) {
  kx_node *el = element_of(ctx, this_val);
  if (!named_ci(el, "progress")) return JS_UNDEFINED;
  // Starts at -1, the indeterminate answer, and is replaced by progress_value. The value it
  // returns is not needed here.
  double position = -1;
  progress_value(el, &position);
  return JS_NewFloat64(ctx, position);
}

// ---------------------------------------------------------------------------
// Text selection

static int32_t own_int(JSContext *ctx, JSValueConst obj, int32_t key, int32_t fallback) {
  JSValue v = kx_js_key_get(ctx, obj, key);
  int32_t out = fallback;
  // A missing entry, a failed read or a failed conversion gives the fallback.
  if (!JS_IsUndefined(v) && !JS_IsException(v) && JS_ToInt32(ctx, &out, v) < 0) out = fallback;
  JS_FreeValue(ctx, v);
  // Removes an exception left by the read, so that selection getters answer with a number instead
  // of throwing.
  if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
  return out;
}

// `value` read through the property, so every element kind answers as its
// getter does. Returns owned, or NULL when it is not a string.
static char *value_through_property(JSContext *ctx, JSValueConst this_val) {
  JSValue v = JS_GetPropertyStr(ctx, this_val, "value");
  // A value that is not a string is left unconverted, so numeric controls yield NULL and the
  // callers decide what that means.
  char *out = JS_IsString(v) ? to_string_dup(ctx, v) : NULL;
  JS_FreeValue(ctx, v);
  if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
  return out;
}

static void set_selection(JSContext *ctx, JSValueConst this_val, int32_t start, int32_t end,
                          const char *direction) {
  // Stores the offsets as given. Callers must pass start at or above 0 and end not below start.
  kx_js_key_set(ctx, this_val, KX_JS_KEY_SELECTION_START, JS_NewInt32(ctx, start));
  kx_js_key_set(ctx, this_val, KX_JS_KEY_SELECTION_END, JS_NewInt32(ctx, end));
  if (direction)
    kx_js_key_set(ctx, this_val, KX_JS_KEY_SELECTION_DIRECTION, JS_NewString(ctx, direction));
}

JSValue kx_input_select(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)argc;
  (void)argv;
  char *value = value_through_property(ctx, this_val);
  // The size is capped before the cast so that it fits an int32_t. A value that is missing or not
  // a string selects 0 to 0.
  int32_t length = value ? (int32_t)MIN(strlen(value), (size_t)INT32_MAX) : 0;
  g_free(value);
  set_selection(ctx, this_val, 0, length, "forward");
  kx_form_fire_simple(ctx, element_of(ctx, this_val), "select");
  return JS_UNDEFINED;
}

JSValue kx_input_setSelectionRange(JSContext *ctx, JSValueConst this_val, int argc,
                                   JSValueConst *argv) {
  if (argc < 2) return JS_UNDEFINED;
  int32_t start, end;
  if (JS_ToInt32(ctx, &start, argv[0]) < 0 || JS_ToInt32(ctx, &end, argv[1]) < 0)
    return JS_EXCEPTION;
  // Negative starts move to 0, and an end before the start collapses the range onto it: (5, 2) is
  // stored as 5 to 5. The text length is not consulted here; setRangeText limits stored offsets
  // when it uses them.
  if (start < 0) start = 0;
  if (end < start) end = start;
  // A direction that is absent or not a string stays NULL, and set_selection then leaves the
  // stored direction untouched.
  char *direction = argc > 2 && JS_IsString(argv[2]) ? to_string_dup(ctx, argv[2]) : NULL;
  set_selection(ctx, this_val, start, end, direction);
  g_free(direction);
  kx_form_fire_simple(ctx, element_of(ctx, this_val), "select");
  return JS_UNDEFINED;
}

JSValue kx_input_setRangeText(JSContext *ctx, JSValueConst this_val, int argc,
                              JSValueConst *argv) {
  if (argc < 1 || !JS_IsString(argv[0])) return JS_UNDEFINED;
  char *value = value_through_property(ctx, this_val);
  if (!value) return JS_UNDEFINED;
  char *replacement = to_string_dup(ctx, argv[0]);
  if (!replacement) {
    g_free(value);
    return JS_EXCEPTION;
  }
  int32_t len = (int32_t)MIN(strlen(value), (size_t)INT32_MAX);
  int32_t start, end;
  // Without explicit offsets the stored selection is replaced; if none was stored, the defaults 0
  // and len replace the whole value.
  if (argc < 3) {
    start = own_int(ctx, this_val, KX_JS_KEY_SELECTION_START, 0);
    end = own_int(ctx, this_val, KX_JS_KEY_SELECTION_END, len);
  } else if (JS_ToInt32(ctx, &start, argv[1]) < 0 || JS_ToInt32(ctx, &end, argv[2]) < 0) {
    g_free(value);
    g_free(replacement);
    return JS_EXCEPTION;
  }
  // Both offsets end up inside the value, start never after end.
  end = end < 0 ? 0 : end > len ? len : end;
  start = start < 0 ? 0 : start > end ? end : start;
  // Joins the part before start, the replacement and the part from end on: "abcdef" with "XY" over
  // 1 to 3 becomes "aXYdef". With start equal to end, nothing is removed and the text is inserted.
  GString *next = g_string_new_len(value, start);
  g_string_append(next, replacement);
  g_string_append(next, value + end);
  JSValue text = JS_NewStringLen(ctx, next->str, next->len);
  g_string_free(next, TRUE);
  g_free(value);
  g_free(replacement);
  // Writing through the property runs the element's own setter, with its routing by type.
  // JS_SetPropertyStr takes over `text`, so it is not freed here, and a failed write returns
  // before the events fire.
  if (JS_SetPropertyStr(ctx, this_val, "value", text) < 0) return JS_EXCEPTION;
  kx_node *el = element_of(ctx, this_val);
  kx_form_fire_simple(ctx, el, "input");
  kx_form_fire_simple(ctx, el, "change");
  return JS_UNDEFINED;
}

JSValue kx_element_get_selection_start(JSContext *ctx, JSValueConst this_val) {
  // Reports 0 until a selection has been stored by select or setSelectionRange.
  return JS_NewInt32(ctx, own_int(ctx, this_val, KX_JS_KEY_SELECTION_START, 0));
}

JSValue kx_element_get_selection_end(JSContext *ctx, JSValueConst this_val) {
  return JS_NewInt32(ctx, own_int(ctx, this_val, KX_JS_KEY_SELECTION_END, 0));
}

JSValue kx_element_get_selection_dir(JSContext *ctx, JSValueConst this_val) {
  (void)this_val;
  return JS_NewString(ctx, "none");
}

// ---------------------------------------------------------------------------
// Stepping

// Date and time inputs step in their own units: the step attribute counts
// days, weeks, months or seconds (60 by default for times), and the result
// must stay a valid value of the type (years 1 to 275760), else nothing
// changes.
static char *step_date_value(kx_node *el, int kind, const char *value, double steps) {
  double current = 0;
  // An empty or unreadable value steps from 0, which is 1970-01-01 for a date and 00:00 for a
  // time.
  if (!kx_input_value_to_ms(kind, value, 0, &current)) current = 0;
  int timed = kind == KX_FORM_INPUT_TIME || kind == KX_FORM_INPUT_DATETIME_LOCAL;
  double step = number_attr(el, "step", 0);
  // A step that is absent, not a number (such as "any") or not positive uses the default of the
  // kind.
  if (!(step > 0)) step = timed ? 60 : 1;
  // Converts one step into the unit of the typed value. Months keep 1 because their typed value
  // already counts months.
  double scale = 1;
  if (kind == KX_FORM_INPUT_DATE) scale = kMsPerDay;
  if (kind == KX_FORM_INPUT_WEEK) scale = 7 * kMsPerDay;
  if (timed) scale = 1000;
  // `steps` carries the sign. For a date with step="7", stepDown(2) arrives as -2 and moves back 7
  // * 86400000 * 2 ms, which is 14 days.
  double next = current + step * scale * steps;
  if (!isfinite(next)) return NULL;
  // A time of day wraps around midnight.
  if (kind == KX_FORM_INPUT_TIME) next = fmod(fmod(next, kMsPerDay) + kMsPerDay, kMsPerDay);
  // With the default step, 00:00 stepped down once is -60000 before wrapping and 86340000 after
  // it, so the text is "23:59". For kinds that do not wrap, a result outside the valid years comes
  // back as NULL.
  return kx_input_ms_to_value(kind, next);
}

static JSValue input_step(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv,
                          int direction) {
  // One step is taken when script passes no argument; a count that fails to convert throws before
  // anything is read.
  int32_t n = 1;
  if (argc > 0 && JS_ToInt32(ctx, &n, argv[0]) < 0) return JS_EXCEPTION;
  kx_node *el = element_of(ctx, this_val);
  char *value = value_through_property(ctx, this_val);
  int kind = kx_input_kind_of(el);
  char *text = NULL;
  // Relies on the order of the kind constants: date and time kinds must start at
  // KX_FORM_INPUT_DATE, with 0, number and range below it. A new kind has to be placed
  // accordingly.
  if (kind >= KX_FORM_INPUT_DATE) {
    text = step_date_value(el, kind, value ? value : "", (double)n * direction);
  } else {
    double current = value ? g_ascii_strtod(value, NULL) : 0;
    if (!isfinite(current)) current = 0;
    const char *step_attr = el ? kx_element_get_attr(el, "step") : NULL;
    double step = step_attr && *step_attr ? g_ascii_strtod(step_attr, NULL) : 1;
    // Zero, negative and unreadable steps become 1; "any" parses as 0 and so ends here as well.
    if (!(step > 0) || !isfinite(step)) step = 1;
    // For value "2.5" and step "0.5", stepDown(3) computes 2.5 - 0.5 * 3 = 1.
    double next = current + step * direction * (double)n;
    if (isfinite(next)) {
      char buffer[G_ASCII_DTOSTR_BUF_SIZE];
      text = g_strdup(g_ascii_dtostr(buffer, sizeof buffer, next));
    }
  }
  g_free(value);
  if (!text) return JS_UNDEFINED;  // no valid value that far away
  JSValue v = JS_NewString(ctx, text);
  g_free(text);
  // The write goes through the property so that the setter applies its usual rules, and input and
  // change fire only once it has succeeded.
  if (JS_SetPropertyStr(ctx, this_val, "value", v) < 0) return JS_EXCEPTION;
  kx_form_fire_simple(ctx, el, "input");
  kx_form_fire_simple(ctx, el, "change");
  return JS_UNDEFINED;
}

JSValue kx_input_stepUp(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  return input_step(ctx, this_val, argc, argv, 1);
}

JSValue kx_input_stepDown(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  return input_step(ctx, this_val, argc, argv, -1);
}

// ---------------------------------------------------------------------------
// valueAsNumber and valueAsDate

JSValue kx_element_get_value_as_number(JSContext *ctx, JSValueConst this_val) {
  kx_node *el = element_of(ctx, this_val);
  int kind = kx_input_kind_of(el);
  if (!kind) return JS_NewFloat64(ctx, NAN);
  char *value = kx_form_value_dup(el);
  double x = NAN;
  // Text that does not parse for this kind, including an empty field, reads as NaN.
  if (!kx_input_value_to_ms(kind, value, 0, &x)) x = NAN;
  g_free(value);
  return JS_NewFloat64(ctx, x);
}

JSValue kx_element_set_value_as_number(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  kx_node *el = element_of(ctx, this_val);
  int kind = kx_input_kind_of(el);
  // The kind is tested before the value is converted, so on other inputs the page gets this error
  // and the value's own conversion code does not run.
  if (!kind)
    return JS_ThrowTypeError(ctx,
                             "InvalidStateError: valueAsNumber is not applicable to this input type.");
  double x;
  if (JS_ToFloat64(ctx, &x, value) < 0) return JS_EXCEPTION;
  if (isinf(x)) return JS_ThrowTypeError(ctx, "The value provided is non-finite.");
  // NaN is the way to empty the field, matching what the getter reports for an empty one;
  // infinities were already refused above.
  if (isnan(x)) {
    kx_form_set_value(ctx, el, "");
    return JS_UNDEFINED;
  }
  char *text = kx_input_ms_to_value(kind, x);
  // A number with no valid text for the kind, such as a date past the last allowed year, leaves
  // the field as it was and does not throw.
  if (text) kx_form_set_value(ctx, el, text);
  g_free(text);
  return JS_UNDEFINED;
}

static int is_date_kind(int kind) {
  // Like the test in input_step, this depends on the order of the kind constants. Number and range
  // have typed values but no Date form and fall outside.
  return kind >= KX_FORM_INPUT_DATE && kind <= KX_FORM_INPUT_TIME;
}

JSValue kx_element_get_value_as_date(JSContext *ctx, JSValueConst this_val) {
  kx_node *el = element_of(ctx, this_val);
  int kind = kx_input_kind_of(el);
  if (!is_date_kind(kind)) return JS_NULL;
  char *value = kx_form_value_dup(el);
  double x;
  // The third argument asks for milliseconds, so a month input yields the first day of its month
  // instead of a month count.
  int ok = kx_input_value_to_ms(kind, value, 1, &x);
  g_free(value);
  if (!ok) return JS_NULL;
  JSValue global = JS_GetGlobalObject(ctx);
  // The constructor is looked up on the global object at each call, so a page that has replaced
  // Date gets its own version; if it is no longer a constructor, the answer is null.
  JSValue date_ctor = JS_GetPropertyStr(ctx, global, "Date");
  JS_FreeValue(ctx, global);
  if (!JS_IsConstructor(ctx, date_ctor)) {
    JS_FreeValue(ctx, date_ctor);
    return JS_NULL;
  }
  JSValue arg = JS_NewFloat64(ctx, x);
  JSValue date = JS_CallConstructor(ctx, date_ctor, 1, &arg);
  JS_FreeValue(ctx, date_ctor);
  return date;
}

JSValue kx_element_set_value_as_date(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  kx_node *el = element_of(ctx, this_val);
  int kind = kx_input_kind_of(el);
  if (!is_date_kind(kind))
    return JS_ThrowTypeError(ctx,
                             "InvalidStateError: valueAsDate is not applicable to this input type.");
  // Only null empties the field. Undefined continues, has no getTime and ends in the TypeError
  // below.
  if (JS_IsNull(value)) {
    kx_form_set_value(ctx, el, "");
    return JS_UNDEFINED;
  }
  // An object counts as a date when its getTime can be called; its class is not checked. The
  // property read can itself throw, and that exception is passed on.
  JSValue get_time = JS_IsObject(value) ? JS_GetPropertyStr(ctx, value, "getTime") : JS_UNDEFINED;
  if (JS_IsException(get_time)) return JS_EXCEPTION;
  if (!JS_IsFunction(ctx, get_time)) {
    JS_FreeValue(ctx, get_time);
    return JS_ThrowTypeError(ctx, "The value provided is not a Date.");
  }
  JSValue t = JS_Call(ctx, get_time, value, 0, NULL);
  JS_FreeValue(ctx, get_time);
  if (JS_IsException(t)) return t;
  double x;
  int failed = JS_ToFloat64(ctx, &x, t) < 0;
  JS_FreeValue(ctx, t);
  if (failed) return JS_EXCEPTION;
  // An invalid Date reports NaN as its time, and assigning one empties the field.
  if (isnan(x)) {
    kx_form_set_value(ctx, el, "");
    return JS_UNDEFINED;
  }
  // A built-in Date cannot report an infinite time, but another object's getTime can; such a value
  // is ignored.
  if (!isfinite(x)) return JS_UNDEFINED;
  char *text = NULL;
  if (kind == KX_FORM_INPUT_MONTH) {
    // The month kind of the converter expects a month count, while `x` is in milliseconds. The
    // instant is therefore written as a full date and cut at its last dash: "2024-03-15" becomes
    // "2024-03".
    text = kx_input_ms_to_value(KX_FORM_INPUT_DATE, x);
    char *dash = text ? strrchr(text, '-') : NULL;
    if (dash) *dash = 0;
  } else if (kind == KX_FORM_INPUT_TIME) {
    // The time of day of the instant, in UTC: no time zone is applied.
    text = kx_input_ms_to_value(kind, (double)kx_dt_floormod((int64_t)floor(fmod(x, kMsPerDay)),
                                                             86400000));
  } else {
    text = kx_input_ms_to_value(kind, x);
  }
  if (text) kx_form_set_value(ctx, el, text);
  g_free(text);
  return JS_UNDEFINED;
}

// ---------------------------------------------------------------------------
// files

// The list is cached on the wrapper (under engine-private keys) per choice
// of file, so reads answer the same array until the user chooses again. Only the base name, the type
// and the bytes reach the page.
// Element 0 of `list`: a File made with the page's File constructor from
// the chosen file's bytes. Failures leave the list empty.
static void add_chosen_file(JSContext *ctx, JSValueConst list, kx_node *input) {
  size_t length = 0;
  char *bytes = kx_form_file_read(input, &length);
  char *name = kx_form_file_chosen_name(input);
  // Both the bytes and the name are needed. Either may be NULL here, which g_free accepts.
  if (!bytes || !name) {
    g_free(bytes);
    g_free(name);
    return;
  }
  // The type is guessed from the name and at most the first 4096 bytes, so a large file is not
  // scanned in full.
  char *content_type = g_content_type_guess(name, (const guchar *)bytes, MIN(length, 4096), NULL);
  char *mime = content_type ? g_content_type_get_mime_type(content_type) : NULL;
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue file_ctor = JS_GetPropertyStr(ctx, global, "File");
  JS_FreeValue(ctx, global);
  // If the page has no usable File constructor, the list is left empty and the buffers below are
  // still released.
  if (JS_IsConstructor(ctx, file_ctor)) {
    JSValue parts = JS_NewArray(ctx);
    // The array buffer gets its own copy of the data, so `bytes` can be freed at the end while the
    // File stays usable.
    JS_SetPropertyUint32(ctx, parts, 0, JS_NewArrayBufferCopy(ctx, (const uint8_t *)bytes, length));
    JSValue options = JS_NewObject(ctx);
    JS_SetPropertyStr(ctx, options, "type",
                      JS_NewString(ctx, mime ? mime : "application/octet-stream"));
    JSValue args[3] = {parts, JS_NewString(ctx, name), options};
    JSValue file = JS_CallConstructor(ctx, file_ctor, 3, args);
    // An exception from the constructor is dropped and the list stays empty. Otherwise the list
    // takes over the reference to the file, so it is not freed here.
    if (JS_IsException(file))
      JS_FreeValue(ctx, JS_GetException(ctx));
    else
      JS_SetPropertyUint32(ctx, list, 0, file);
    // The constructor call does not take over its arguments, so the parts array, the name and the
    // options are released here on both outcomes.
    for (JSValue &a : args) JS_FreeValue(ctx, a);
  }
  JS_FreeValue(ctx, file_ctor);
  g_free(mime);
  g_free(content_type);
  g_free(bytes);
  g_free(name);
}

// The method of a file input's `files` list.
static const kx_member k_file_list_members[] = {
    KX_DEF_FIELD_METHOD("item", 1, kx_namedmap_item),
};

// The list handed to pages is a plain array, so this table is installed on each new list to give
// it `item`.
const kx_interface kx_file_list_interface =
    KX_INTERFACE("FileList", KX_ON_OBJECT, k_file_list_members);

JSValue kx_input_get_files(JSContext *ctx, JSValueConst this_val) {
  kx_node *el = element_of(ctx, this_val);
  if (!is_input(el) || !type_is(el, "file")) return JS_NULL;
  double choice = (double)kx_form_file_choice_id(el);
  JSValue cached_choice = kx_js_key_get(ctx, this_val, KX_JS_KEY_FILES_CHOICE);
  JSValue cache = kx_js_key_get(ctx, this_val, KX_JS_KEY_FILES_LIST);
  // -1 stands for "nothing cached yet", so a missing entry is not mistaken for choice 0, the state
  // without a file.
  double seen = -1;
  if (JS_IsNumber(cached_choice)) JS_ToFloat64(ctx, &seen, cached_choice);
  JS_FreeValue(ctx, cached_choice);
  // A hit returns the reference just obtained from the key, so repeated reads give the same array.
  // On a miss that reference is released and a new list is built.
  if (seen == choice && JS_IsArray(cache)) return cache;
  JS_FreeValue(ctx, cache);
  JSValue list = JS_NewArray(ctx);
  if (JS_IsException(list)) return list;
  if (choice > 0) add_chosen_file(ctx, list, el);
  kx_interface_install(ctx, list, &kx_file_list_interface);
  // The choice and its list are stored together; the next read trusts the list only if the
  // recorded choice still equals the current one.
  kx_js_key_set(ctx, this_val, KX_JS_KEY_FILES_CHOICE, JS_NewFloat64(ctx, choice));
  // Two references are needed: the duplicate goes into the cache and the original is returned to
  // the caller.
  kx_js_key_set(ctx, this_val, KX_JS_KEY_FILES_LIST, JS_DupValue(ctx, list));
  return list;
}

// ---------------------------------------------------------------------------
// Interface table
// ---------------------------------------------------------------------------

static const kx_member k_forms_members[] = {
    KX_DEF_ACCESSOR("value", kx_element_get_value_prop, kx_element_set_value_prop,
                    KX_ON_CONTROL | KX_ON_OPTION),
    KX_DEF_ACCESSOR("defaultValue", kx_element_get_default_value, kx_element_set_default_value,
                    KX_ON_INPUT | KX_ON_TEXTAREA),
    KX_DEF_ACCESSOR("checked", kx_element_get_checked, kx_element_set_checked, KX_ON_INPUT),
    KX_DEF_ACCESSOR_MAGIC("defaultChecked", kx_element_get_flag_attr, kx_element_set_flag_attr, 0,
                          KX_ON_INPUT),
    KX_DEF_ACCESSOR("selected", kx_element_get_selected, kx_element_set_selected, KX_ON_OPTION),
    KX_DEF_ACCESSOR_MAGIC("defaultSelected", kx_element_get_flag_attr, kx_element_set_flag_attr, 1,
                          KX_ON_OPTION),
    KX_DEF_ACCESSOR_MAGIC("disabled", kx_element_get_flag_attr, kx_element_set_flag_attr, 2,
                          KX_ON_CONTROL | KX_ON_OPTION | KX_ON_FIELDSET),
    KX_DEF_ACCESSOR("label", kx_element_get_label_prop, kx_element_set_label_prop, KX_ON_OPTION),
    KX_DEF_GETTER("indeterminate", kx_element_get_indeterminate, KX_ON_INPUT),
    KX_DEF_GETTER("files", kx_input_get_files, KX_ON_INPUT),
    KX_DEF_GETTER("position", kx_element_get_progress_position, KX_ON_RANGE),
    KX_DEF_METHOD("select", 0, kx_input_select, KX_ON_TEXT_CONTROL),
    KX_DEF_METHOD("setSelectionRange", 3, kx_input_setSelectionRange, KX_ON_TEXT_CONTROL),
    KX_DEF_METHOD("setRangeText", 4, kx_input_setRangeText, KX_ON_TEXT_CONTROL),
    KX_DEF_GETTER("selectionStart", kx_element_get_selection_start, KX_ON_TEXT_CONTROL),
    KX_DEF_GETTER("selectionEnd", kx_element_get_selection_end, KX_ON_TEXT_CONTROL),
    KX_DEF_GETTER("selectionDirection", kx_element_get_selection_dir, KX_ON_TEXT_CONTROL),
    KX_DEF_METHOD("stepUp", 1, kx_input_stepUp, KX_ON_INPUT),
    KX_DEF_METHOD("stepDown", 1, kx_input_stepDown, KX_ON_INPUT),
    KX_DEF_ACCESSOR("valueAsNumber", kx_element_get_value_as_number,
                    kx_element_set_value_as_number, KX_ON_INPUT),
    KX_DEF_ACCESSOR("valueAsDate", kx_element_get_value_as_date, kx_element_set_value_as_date,
                    KX_ON_INPUT),
};

const kx_interface kx_form_control_interface =
    KX_INTERFACE("Form controls (values and selection)", KX_ON_CONTROL, k_forms_members);
