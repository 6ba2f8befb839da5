// Public interface of the style engine: CSS value records, lengths, calc and
// colours, the CSS text scanner, the engine settings and media queries.
//
// Ownership words: "returns owned" means the caller frees the result with the
// named function (g_free for plain strings); "borrows" means the callee keeps
// no reference beyond the call; "takes" means the callee now owns the value.
// Freeing NULL does nothing everywhere. Every owned string inside a value is
// allocated with GLib and freed with g_free.
//
// Everything here runs on the main thread, except the container size of the
// settings, which each thread keeps for itself.
#pragma once

#include <glib.h>
#include <stddef.h>
#include <stdint.h>

#include "core/kx_core.h"
#include "style/keyword_list.h"

// ---------------------------------------------------------------------------
// Value records
// ---------------------------------------------------------------------------

enum kx_css_kind : int32_t {
  KX_CSS_KEYWORD = 0,
  KX_CSS_LENGTH = 1,
  KX_CSS_PAIR = 2,
  KX_CSS_COLOR = 3,
  KX_CSS_MIX = 4,
  KX_CSS_SHADOWS = 5,
  KX_CSS_GRADIENT = 6,
  KX_CSS_TRACKS = 7,
  KX_CSS_URL = 8,
  KX_CSS_TRANSFORM = 9,
  KX_CSS_AREAS = 10,
  KX_CSS_ANIM_LIST = 11,
};

// The 13 stored length units. Every other CSS unit is converted into one of
// these when it is parsed (see parse_length).
enum kx_css_unit : int32_t {
  KX_UNIT_PX = 0,
  KX_UNIT_EM = 1,
  KX_UNIT_REM = 2,
  KX_UNIT_PCT = 3,
  KX_UNIT_NUMBER = 4,
  KX_UNIT_VW = 5,
  KX_UNIT_VH = 6,
  KX_UNIT_VMIN = 7,
  KX_UNIT_VMAX = 8,
  KX_UNIT_CQW = 9,
  KX_UNIT_CQH = 10,
  KX_UNIT_CQMIN = 11,
  KX_UNIT_CQMAX = 12,
};

enum {
  KX_CSS_MAX_SHADOWS = 8,
  KX_CSS_MAX_STOPS = 6,
  KX_CSS_MAX_TRACKS = 24,
  KX_CSS_MAX_TRANSFORM_OPS = 6,
  KX_CSS_MAX_AREAS = 32,
  KX_CSS_MAX_ANIM_ITEMS = 4,
};

// Four bytes in sRGB with straight alpha; a 255 is opaque.
struct kx_css_rgba {
  uint8_t r, g, b, a;
};

// KX_CSS_LENGTH
struct kx_css_len {
  double number;
  kx_css_unit unit;
};

// KX_CSS_PAIR: an axis that is auto ignores its number.
struct kx_css_pair {
  double first, second;
  kx_css_unit first_unit, second_unit;
  int32_t first_auto, second_auto;
};

// KX_CSS_MIX: a length kept as a sum of a percentage and absolute parts
// (made by calc()).
struct kx_css_mix {
  double percent;
  double px;
  double em;
  double rem;
};

struct kx_css_shadow {
  double x, y, blur, spread;  // px
  uint8_t r, g, b, a;
  int32_t inset;
};

// KX_CSS_SHADOWS
struct kx_css_shadow_list {
  int32_t count;
  kx_css_shadow items[KX_CSS_MAX_SHADOWS];
};

struct kx_css_stop {
  uint8_t r, g, b, a;
  double position;         // fraction 0..1, or px when `px` is set
  int32_t position_given;
  int32_t px;              // position written in px (never for conic stops)
};

// KX_CSS_GRADIENT
struct kx_css_gradient {
  int32_t angle;           // degrees (linear); 180 by default
  int32_t stop_count;      // 2 to 6
  int32_t radial;
  int32_t conic;
  int32_t repeating;
  int32_t conic_start;     // degrees
  double cx, cy;           // fractions of the box; 0.5, 0.5 by default
  int32_t centre_given;    // an "at" position was written
  kx_css_stop stops[KX_CSS_MAX_STOPS];
};

// Track size kinds of kx_css_track (min-content and max-content are auto).
enum {
  KX_TRACK_PX = 0,
  KX_TRACK_PCT = 1,
  KX_TRACK_FR = 2,
  KX_TRACK_AUTO = 3,
};

// For minmax(min, max): size_kind/size hold the maximum, min_kind/min the
// minimum and minmax is 1; a plain track has minmax 0.
struct kx_css_track {
  int32_t size_kind;
  double size;
  int32_t min_kind;
  double min;
  int32_t minmax;
};

// KX_CSS_TRACKS; with `subgrid` set there are no tracks.
struct kx_css_track_list {
  int32_t count;
  kx_css_track tracks[KX_CSS_MAX_TRACKS];
  int32_t repeat_kind;   // 0 none, 1 auto-fit, 2 auto-fill
  int32_t repeat_first;  // index of the first repeated track
  int32_t repeat_count;  // number of repeated tracks
  int32_t subgrid;
};

enum {
  KX_TRANSFORM_TRANSLATE = 0,
  KX_TRANSFORM_ROTATE = 1,
  KX_TRANSFORM_SCALE = 2,
  KX_TRANSFORM_SKEW = 3,
  KX_TRANSFORM_MATRIX = 4,
};

// args: translate x, y (px or percent); rotate angle (degrees); scale x, y;
// skew x, y (degrees); matrix a, b, c, d, e, f.
struct kx_css_transform_op {
  int32_t op;
  double args[6];
  int32_t x_pct, y_pct;
};

// KX_CSS_TRANSFORM; transform-origin is one translate op holding the origin.
struct kx_css_transform_list {
  int32_t count;
  kx_css_transform_op ops[KX_CSS_MAX_TRANSFORM_OPS];
};

struct kx_css_area {
  char *name;  // owned, lower-case
  int32_t row_first, row_last, col_first, col_last;  // 0-based, inclusive
};

// KX_CSS_AREAS
struct kx_css_area_list {
  int32_t rows;
  int32_t cols;
  int32_t count;
  kx_css_area areas[KX_CSS_MAX_AREAS];
};

enum kx_anim_prop : int32_t {
  KX_ANIM_NONE = 0,
  KX_ANIM_ALL = 1,
  KX_ANIM_OPACITY = 2,
  KX_ANIM_TRANSFORM = 3,
  KX_ANIM_COLOR = 4,
  KX_ANIM_BACKGROUND_COLOR = 5,
};

enum kx_timing_kind : int32_t {
  KX_TIMING_LINEAR = 0,
  KX_TIMING_EASE = 1,
  KX_TIMING_EASE_IN = 2,
  KX_TIMING_EASE_OUT = 3,
  KX_TIMING_EASE_IN_OUT = 4,
  KX_TIMING_STEPS = 5,
  KX_TIMING_CUBIC_BEZIER = 6,
};

struct kx_css_timing {
  kx_timing_kind kind;     // default KX_TIMING_EASE
  int32_t steps;           // at least 1
  int32_t step_position;   // 0 end, 1 start, 2 none, 3 both
  double x1, y1, x2, y2;   // cubic-bezier control points
};

// One item of a transition or animation list.
struct kx_css_anim_item {
  int32_t property;        // kx_anim_prop; 1 for animation items
  char *name;              // owned animation name; NULL for transitions, none
  double duration;         // ms
  double delay;            // ms
  kx_css_timing timing;
  int32_t iterations;      // -1 is infinite
  int32_t direction;       // 0 normal, 1 reverse, 2 alternate, 3 alternate-reverse
  int32_t fill_mode;       // 0 none, 1 forwards, 2 backwards, 3 both
};

// KX_CSS_ANIM_LIST
struct kx_css_anim_list {
  int32_t count;
  kx_css_anim_item items[KX_CSS_MAX_ANIM_ITEMS];
};

// The id of a keyword value's text: one constant per entry of
// KX_KEYWORD_LIST; KX_KW__OTHER for a keyword text not listed exactly
// (names, strings, numbers, multi-word values, other case), and
// KX_KW__NONE where there is no keyword text at all.
enum kx_keyword_id : int32_t {
  KX_KW__NONE = 0,
  KX_KW__OTHER = 1,
#define X(id, text) KX_KW_##id,
  KX_KEYWORD_LIST(X)
#undef X
  KX_KW_COUNT
};

// The id of exactly `length` bytes of text (-1: up to its NUL), compared
// byte for byte (so "Block" is KX_KW__OTHER); NULL gives KX_KW__NONE.
kx_keyword_id kx_css_keyword_lookup(const char *text, gssize length);
// Borrowed (static): the text of a listed keyword id, or NULL for
// KX_KW__NONE, KX_KW__OTHER and ids outside the list.
const char *kx_css_keyword_text(kx_keyword_id id);

// One parsed CSS value: a fixed-size record for every kind, zero-filled at
// creation. `refs` counts the extra holders (0: exactly one holder). A value
// is never changed while more than one holder has it.
struct kx_css_value {
  kx_css_kind kind;
  int32_t refs;
  // KX_CSS_KEYWORD: the id of `text`, set with it by the keyword
  // constructor; KX_KW__NONE for every other kind. Layout and painting
  // compare this; the text is for serialising.
  kx_keyword_id keyword;
  union {
    char *text;  // KX_CSS_KEYWORD, KX_CSS_URL: owned NUL-terminated string
    kx_css_len length;
    kx_css_pair pair;
    kx_css_rgba color;
    kx_css_mix mix;
    kx_css_shadow_list shadows;
    kx_css_gradient gradient;
    kx_css_track_list tracks;
    kx_css_transform_list transform;
    kx_css_area_list areas;
    kx_css_anim_list anims;
  };
};

// Returns owned (free with kx_css_value_free): a zero-filled value of `kind`
// with refs 0.
kx_css_value *kx_css_value_new(kx_css_kind kind);
// Returns owned: a KX_CSS_KEYWORD (or, with kind KX_CSS_URL, a URL) holding a
// copy of `length` bytes of `text` (-1: up to its NUL). Case is kept. A
// keyword is made through kx_css_value_take_keyword.
kx_css_value *kx_css_value_new_text(kx_css_kind kind, const char *text, gssize length);
// Returns owned: a KX_CSS_KEYWORD that takes `text` (g_malloc'ed; NULL is
// taken as "") with its keyword id. Every keyword value is made here, so
// its id always matches its text; the text must not change afterwards.
kx_css_value *kx_css_value_take_keyword(char *text);
// Returns owned: a KX_CSS_LENGTH.
kx_css_value *kx_css_value_new_length(double number, kx_css_unit unit);
// Returns owned: a KX_CSS_COLOR.
kx_css_value *kx_css_value_new_color(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
// Adds a holder (refs + 1) and returns the value; NULL gives NULL.
kx_css_value *kx_css_value_ref(kx_css_value *value);
// Lets go of one holder: with refs 1 or more decrements it, otherwise frees
// the kind's owned strings and the record. NULL does nothing.
void kx_css_value_free(kx_css_value *value);

// ---------------------------------------------------------------------------
// Lengths and calc
// ---------------------------------------------------------------------------

// A CSS number at *cursor, read by kx_read_number with KX_NUMBER_CSS: an
// optional sign, digits with an optional fraction, and an optional exponent
// ("e" with digits); no hex, inf or nan, whatever the locale. Reads from
// *cursor (not beyond end), writes the number and advances *cursor; returns
// 0 (cursor unchanged) when no number is there or its value is not finite.
int css_read_number(const char **cursor, const char *end, double *out);

// Reads a length such as "12px", "+.5em", "10" or "50%" (the whole text)
// into a number and a stored unit; returns 1, or 0. Units outside the 13
// stored ones are converted (pt, pc, in, cm, mm, q into px; ex, ch, cap, lh,
// ic into em; rlh into rem; the dynamic/small/large viewport units and
// vi/vb into vw/vh; cqi/cqb into cqw/cqh).
int parse_length(const char *text, double *number, kx_css_unit *unit);

// Returns owned: the value of a calc-family function at the start of the
// text (after whitespace): calc() gives KX_CSS_MIX; min(), max(), clamp(),
// round(), mod(), rem() and abs() give KX_CSS_LENGTH in px. NULL when the
// text is not such a function or it is invalid.
kx_css_value *parse_calc_inner(const char *text);

// Process-wide nesting counter of the calc family. A caller that parses a
// calc-family function tries it only while the counter is at most 64 and
// increments it around the call; parse_calc_counted does exactly that.
extern int32_t parse_calc_depth;
// Returns owned: parse_calc_inner(text) counted on parse_calc_depth, or NULL
// when the counter is above 64.
kx_css_value *parse_calc_counted(const char *text);

// Splits a length or calc-family text (`length` bytes, -1: up to its NUL)
// into an absolute px part (em and rem as 16 px, viewport units resolved
// against the viewport) and a percent part; returns 1, or 0 with both 0.
int resolve_to_px_pct(const char *text, gssize length, double *px, double *percent);

// resolve_to_px_pct with the percent part taken of the viewport width, as
// one px number; returns 1, or 0.
int calc_arg_key(const char *text, double *px);

// ---------------------------------------------------------------------------
// Colours
// ---------------------------------------------------------------------------

// Reads a CSS colour (hex, a named colour, transparent, rgb()/rgba(),
// hsl()/hsla(), hwb(), lab(), lch(), oklab(), oklch(), color-mix(in srgb))
// into four bytes; returns 1, or 0. The alpha output is set to 255 first, so
// a failed call leaves alpha 255 and the other outputs unchanged. The text
// is not trimmed. currentcolor, inherit and system colours are not colours
// here.
int kx_css_parse_color(const char *text, uint8_t *r, uint8_t *g, uint8_t *b, uint8_t *a);
// The same function under the name the style parsers use.
int parse_color(const char *text, uint8_t *r, uint8_t *g, uint8_t *b, uint8_t *a);

// After a number read just before *cursor, takes an angle unit (deg, turn,
// grad, rad; any case) when no identifier byte follows it, advances *cursor
// past it and returns the angle in degrees; without a unit returns the
// number unchanged.
double css_angle_value_degrees(const char **cursor, const char *end, double number);

// Reads "<number> %" (whitespace allowed before "%" and after it, nothing
// else) into a percentage clamped to 0..100; returns 1, or 0.
int color_mix_percent(const char *text, double *percent);

// ---------------------------------------------------------------------------
// CSS text scanner
// ---------------------------------------------------------------------------
//
// Shared lexical rules: a string runs from a quote to the same quote or to
// the next LF, FF or CR (a backslash inside passes over the next byte); a
// backslash outside strings passes over the next byte; a comment runs from
// "/*" to the next "*/" or to the end of the range; parentheses, brackets
// and braces are counted separately and never go below 0. Ranges run from
// start to end and need not be NUL-terminated at end.

// 1 for CSS whitespace (space, TAB, LF, CR, FF; not VT), else 0.
static inline int css_is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
// The first position at or after p that is not whitespace, or end.
const char *css_skip_ws(const char *p, const char *end);
// The end of [start, end) with trailing whitespace left off.
const char *css_trim_end(const char *start, const char *end);
// Moves *start past leading and *end before trailing whitespace.
void css_trim_range(const char **start, const char **end);
// 1 when "/*" starts at p, else 0.
int css_at_comment(const char *p, const char *end);
// For p at "/*": the position after the closing "*/", or end.
const char *css_skip_comment(const char *p, const char *end);
// For p at a quote: the position after the closing quote, or of the LF, FF
// or CR that ends the string early, or end.
const char *css_skip_string(const char *p, const char *end);
// The same, also writing where the string's content ends (its closing
// quote, or where it stopped) to *body_end; the content starts at p + 1.
const char *css_string_bounds(const char *p, const char *end, const char **body_end);
// For p at a backslash: the position after it and the byte it escapes, or
// end.
const char *css_skip_escape(const char *p, const char *end);
// For p at an escape, a string or a comment: the position after it; p
// itself when none starts there.
const char *css_skip_opaque(const char *p, const char *end);
// For open at "(", "[" or "{": the position of its matching closer (only
// that kind counted; strings, escapes and comments passed over), or NULL
// when it does not close or open is at none of the three. Any depth.
const char *css_block_close(const char *open, const char *end);
// Top-level splitting. Reads the next part of [*cursor, end) up to a byte of
// `seps` at depth 0 outside strings, escapes and comments; a " " in `seps`
// stands for any run of whitespace (and blanks around another separator
// belong to it). Writes the part without surrounding whitespace to
// [*part_start, *part_end), the separator that ended it to *sep (" " for
// blanks, 0 at end; sep may be NULL), moves *cursor past it and returns 1;
// returns 0 when no part is left. Without " " in `seps` every separator
// yields a part, empty ones included ("" is one empty part, "a," is "a" and
// ""); with it, empty input and trailing blanks yield none.
int css_split_next(const char **cursor, const char *end, const char *seps, const char **part_start,
                   const char **part_end, char *sep);
// Returns the first byte of `stops` (a NUL-terminated set) found at nesting
// depth 0 outside strings, escapes and comments, or end; writes the byte
// found to *out (when out is not NULL), or 0 when none was found.
const char *css_scan_until(const char *start, const char *end, const char *stops, char *out);
// Returns the first position at or after start that is neither whitespace
// (space, TAB, LF, FF, CR) nor inside a comment.
const char *css_skip_ws_comments(const char *start, const char *end);
// Returns owned (g_free): the range without leading and trailing whitespace.
char *css_trim_dup_range(const char *start, const char *end);
// Reads an identifier at *cursor (escapes decoded to UTF-8), advances the
// cursor past it and returns it owned (g_free); "" when there is none.
char *read_css_ident(const char **cursor, const char *end);
// For a start at "{": the position just after its closing "}", or end.
const char *css_skip_to_block_end(const char *start, const char *end);
// For *cursor at a backslash that escapes something (not a line break, not
// the end): appends the escaped code point as UTF-8 to out (up to six hex
// digits and one whitespace after them; 0, surrogates and values past
// U+10FFFF become U+FFFD; any other byte stands for itself), moves the
// cursor past the escape and returns 1; else returns 0 and leaves it.
int css_append_escape(const char **cursor, const char *end, GString *out);
// Reads a quoted string at *cursor; returns its decoded content owned
// (g_free) and moves the cursor past it. Without a quote at the cursor
// returns "" and leaves the cursor.
char *read_css_string(const char **cursor, const char *end);
// For `open` at a "{": writes the end of the block's content (its closing
// "}", or end when it does not close) to *inner_end and returns the position
// after the block.
const char *css_block_bounds(const char *open, const char *end, const char **inner_end);
// Moves *cursor (at an "@") over an at-rule that no parser handles: past its
// block or its ";"; at a "}" of the enclosing block or at end it stops there.
void skip_at_rule(const char **cursor, const char *end);

// ---------------------------------------------------------------------------
// Engine settings
// ---------------------------------------------------------------------------

// Viewport size in CSS px (1000 x 800 until set); a value of 0 or below
// leaves its axis unchanged.
void kx_css_set_viewport(double width, double height);
double kx_css_viewport_w(void);
double kx_css_viewport_h(void);

// This thread's query-container size in CSS px (0 until set).
void kx_css_set_container_dims(double width, double height);
double kx_css_container_w(void);
double kx_css_container_h(void);

// Keeps a copy of the fragment (without "#"); NULL or "" clears it.
void kx_css_set_target_fragment(const char *fragment);
// Borrowed; NULL when none is set.
const char *kx_css_target_fragment(void);

// Borrows the node (NULL for none) and returns the previous one.
kx_node *kx_css_set_focus_node(kx_node *node);
kx_node *kx_css_focus_node(void);

// The element :scope matches (NULL: the root); borrows the node and returns
// the previous one.
kx_node *kx_css_set_match_scope(kx_node *node);
kx_node *kx_css_match_scope(void);

// Adds the ASCII lower-cased name to the set of defined custom elements;
// NULL, "" and present names change nothing.
void kx_css_register_defined_element(const char *name);
// Forgets every defined name.
void kx_css_clear_defined_elements(void);
// 1 when the ASCII lower-cased name was registered, else 0.
int kx_css_is_defined_element(const char *name);

// Returns non-zero when a font family is installed.
typedef int (*kx_font_available_fn)(const char *family);
// Installs the callback (NULL removes it).
void kx_css_set_font_available_cb(kx_font_available_fn callback);
kx_font_available_fn kx_css_font_available_cb(void);

// ---------------------------------------------------------------------------
// Hidden utility classes
// ---------------------------------------------------------------------------

// 1 when the element has a hidden utility class: a class token of at least
// 8 bytes ending in ":hidden" ("md:hidden"), read from the node's cached
// class tokens; else 0 (also for NULL and non-elements). The cascade gives
// such an element display: none and box-tree construction makes no box for
// it; both ask here.
int kx_css_has_hidden_class(const kx_node *el);

// ---------------------------------------------------------------------------
// Media queries
// ---------------------------------------------------------------------------

// 0 light, 1 dark.
void kx_css_set_color_scheme(int scheme);
// 0 no-preference, 1 reduce.
void kx_css_set_reduced_motion(int value);
int kx_css_get_reduced_motion(void);

// 1 when the media query list matches the current viewport and preferences
// (NULL or "" matches), else 0.
int kx_css_media_query_matches(const char *list);
int media_query_matches(const char *list);
// Evaluates one query of a list.
int media_query_one_matches(const char *query);
// One feature in colon syntax; value is NULL for a feature without a colon.
int media_feature_matches(const char *name, const char *value);

// Value types of features in range syntax.
enum {
  KX_MEDIA_LENGTH = 0,
  KX_MEDIA_RATIO = 1,
  KX_MEDIA_RESOLUTION = 2,
};
// For a feature usable in range syntax returns 1 with its current value,
// value type and base of percentages; else 0.
int media_feature_value(const char *name, double *actual, int *type, double *percent_base);
// A ratio ("16/9", "1.5") or a resolution ("2dppx", "96dpi"); -1 when
// invalid.
double media_ratio_value(const char *text);
double media_resolution_dppx(const char *text);

// The slot width in CSS px for an img sizes attribute.
double kx_css_sizes_resolve(const char *sizes);

// The first position of `character` in the range outside quotes, comments,
// parentheses, brackets and braces, or NULL.
const char *css_find_top_level_char(const char *start, const char *end, char character);

// ---------------------------------------------------------------------------
// List ordinals and content strings
// ---------------------------------------------------------------------------

// Room for the longest label kx_list_format_ordinal writes, with its NUL.
enum { KX_LIST_ORDINAL_SIZE = 32 };

// Writes the label of `value` in list style `style` (a list-style-type or
// counter style keyword, ASCII case-insensitive; NULL means decimal) into
// buf, NUL-terminated, without punctuation:
//   decimal, NULL and any unknown style: "%d";
//   decimal-leading-zero: at least two digits ("07", "-3");
//   lower-roman, upper-roman: Roman numerals in that case for 1..3999;
//   lower-alpha, lower-latin, upper-alpha, upper-latin: bijective base 26
//     in that case for 1 or more (1 a, 26 z, 27 aa);
//   lower-greek: bijective base 24 over alpha..omega without the final
//     sigma for 1 or more (1 α, 25 αα).
// Values outside a style's range are written in decimal. Returns the label's
// length in bytes (below KX_LIST_ORDINAL_SIZE); when buf is NULL or size is
// not above that length nothing of the label is written (buf gets "" when
// size is 1 or more), so the caller can compare the result with size.
size_t kx_list_format_ordinal(char *buf, size_t size, int64_t value, const char *style);

// Reads the quoted string of a content value at *cursor (at its opening
// quote, single or double) to the matching quote or the end of the text,
// appending its characters to out: a backslash and 1 to 6 hex digits stand
// for that code point (nothing for 0, U+FFFD for surrogates and values above
// U+10FFFF; one space after the digits is consumed), a backslash before any
// other character for that character. *cursor ends after the closing quote
// or at the end of the text. Borrows everything.
void kx_css_read_content_string(const char **cursor, GString *out);
