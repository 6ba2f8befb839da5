// Public interface of the style engine: CSS value records, lengths, calc and
// colours, the CSS text scanner, the per-page style record and media queries.
//
// Ownership words: "returns owned" means the caller frees the result with the
// named function (g_free for plain strings); "borrows" means the callee keeps
// no reference beyond the call; "takes" means the callee now owns the value.
// Freeing NULL does nothing everywhere. Every owned string inside a value is
// allocated with GLib and freed with g_free.
//
// Everything here runs on the thread that owns the pages being styled. A
// page's inputs live in its kx_style_env record ("Per-page style record"
// below), never in the engine, so several pages can be styled one after
// another on that thread.
#pragma once

#include <glib.h>
#include <stddef.h>
#include <stdint.h>

#include "core/kx_core.h"
#include "style/keyword_list.h"

// The per-page inputs of the style engine (see "Per-page style record").
struct kx_style_env;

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

// Track size kinds of kx_css_track.
enum {
  KX_TRACK_PX = 0,
  KX_TRACK_PCT = 1,
  KX_TRACK_FR = 2,
  KX_TRACK_AUTO = 3,
  KX_TRACK_MIN_CONTENT = 4,
  KX_TRACK_MAX_CONTENT = 5,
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

// One parsed CSS value, zero-filled at creation. Its allocation holds only
// the header and its kind's member (the small members always fit), so a
// record is never copied whole (`*a = *b`), embedded, or given another kind
// after kx_css_value_new; copy the member instead. `refs` counts the extra
// holders (0: exactly one holder). A value is never changed while more than
// one holder has it.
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
// with refs 0, allocated with kx_css_value_record_size(kind) bytes.
kx_css_value *kx_css_value_new(kx_css_kind kind);
// The bytes a value record of `kind` is allocated with: the header and the
// larger of the kind's member and the small members; a kind outside
// kx_css_kind gets sizeof(kx_css_value).
size_t kx_css_value_record_size(kx_css_kind kind);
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
// text is not such a function or it is invalid. Viewport and container
// units become px against the viewport of `env` (borrowed; NULL: the
// defaults). Nesting is bounded within the call.
kx_css_value *parse_calc_inner(const kx_style_env *env, const char *text);

// Splits a length or calc-family text (`length` bytes, -1: up to its NUL)
// into an absolute px part (em and rem as 16 px, viewport units resolved
// against the viewport of `env`) and a percent part; returns 1, or 0 with
// both 0.
int resolve_to_px_pct(const kx_style_env *env, const char *text, gssize length, double *px,
                      double *percent);

// resolve_to_px_pct with the percent part taken of the viewport width, as
// one px number; returns 1, or 0.
int calc_arg_key(const kx_style_env *env, const char *text, double *px);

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
// Plain word splitting. Passes the whitespace at *cursor; when a word (a run
// of non-whitespace bytes; quotes, brackets and comments are ordinary bytes
// here) follows before end, writes it to [*word_start, *word_end), moves
// *cursor past it and returns 1; else moves *cursor to end and returns 0.
int css_next_word(const char **cursor, const char *end, const char **word_start, const char **word_end);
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
// The same reading, appended to out (no allocation beyond its growth).
void css_append_ident(const char **cursor, const char *end, GString *out);
// For a start at "{": the position just after its closing "}", or end.
const char *css_skip_to_block_end(const char *start, const char *end);
// For *cursor at a backslash that escapes something (not a line break, not
// the end): appends the escaped code point as UTF-8 to out (up to six hex
// digits and one whitespace after them; 0, surrogates and values past
// U+10FFFF become U+FFFD; any other byte stands for itself), moves the
// cursor past the escape and returns 1; else returns 0 and leaves it.
int css_append_escape(const char **cursor, const char *end, GString *out);
// The rules a quoted string is decoded by.
typedef enum {
  // Style sheet strings: an unescaped line feed, form feed or carriage
  // return ends the string (not consumed); an escaped line break is dropped
  // (CR LF as one); a hex escape of 0 gives U+FFFD and one whitespace after
  // the digits is consumed; a final lone backslash is kept.
  KX_CSS_STRING_SHEET = 0,
  // Generated content text (content, counters() separators, ::marker
  // content): line breaks are characters of the string, and so is a
  // character after a backslash that is not a hex digit; a hex escape of
  // 0 gives nothing and only one space after the digits is consumed; a
  // final lone backslash is dropped.
  KX_CSS_STRING_CONTENT = 1,
} kx_css_string_mode;
// The one reader of quoted strings. For *cursor at a single or double
// quote: appends the decoded characters up to the matching quote (or the
// line break that ends it, or `end`) to out, moves *cursor past what was
// read (after the closing quote) and returns 1. Both modes decode a
// backslash and 1 to 6 hex digits as that code point (U+FFFD for
// surrogates and values above U+10FFFF). Without a quote at the cursor, or
// for NULL arguments, returns 0 and leaves everything. Borrows everything.
int kx_css_read_string(const char **cursor, const char *end, kx_css_string_mode mode,
                       GString *out);
// kx_css_read_string in KX_CSS_STRING_SHEET mode; returns the decoded
// content owned (g_free), "" without a quote at the cursor.
char *read_css_string(const char **cursor, const char *end);
// For `open` at a "{": writes the end of the block's content (its closing
// "}", or end when it does not close) to *inner_end and returns the position
// after the block.
const char *css_block_bounds(const char *open, const char *end, const char **inner_end);
// Moves *cursor (at an "@") over an at-rule that no parser handles: past its
// block or its ";"; at a "}" of the enclosing block or at end it stops there.
void skip_at_rule(const char **cursor, const char *end);

// ---------------------------------------------------------------------------
// Per-page style record
// ---------------------------------------------------------------------------

// The per-page inputs of the style engine: one record for each document
// being styled (a tab, a frame, a test page), owned by whoever lays that
// document out and handed to the style calls. Nothing of a page lives in
// the engine between calls, so pages can be styled one after another on one
// thread in any order.
//
// Every call that reads a page input takes the record as an argument
// (borrowed; NULL stands for the defaults of kx_style_env_init): the style
// pass, selector matching, media queries and sizes, sheet parsing (calc()
// resolves viewport units against the record's viewport), the family
// lookups and the readers below. Layout and painting keep the record of the
// page they work for in their own pass records and hand it on.
typedef GHashTable kx_css_container_map;  // see "Container queries" below

struct kx_style_env {
  double viewport_w, viewport_h;  // CSS px; 1000 x 800 after init
  // Query-container size container units resolve against, CSS px, 0 for
  // none (the viewport then). Layout keeps the size for the box it lays
  // out in its own pass record and never writes this one.
  double container_w, container_h;
  char *target_fragment;           // owned, without "#"; NULL for none
  kx_node *focus;                  // borrowed; NULL for none
  kx_node *match_scope;            // borrowed; what :scope matches, NULL: the root
  GHashTable *defined_elements;    // owned set of ASCII lower-cased names, or NULL
  int color_scheme;                // 0 light, 1 dark
  int reduced_motion;              // 0 no-preference, 1 reduce
  kx_css_container_map *container_map;  // borrowed, for a pass with container queries
  // The page's document (borrowed; NULL: no page): its web fonts are the
  // ones family lookups see (kx_css_font_family_for_pango).
  kx_node *document;
};

// Fills the record with the defaults: 1000 x 800, nothing focused, no
// target, no defined names, light, no motion preference, no containers.
void kx_style_env_init(kx_style_env *env);
// Frees what the record owns and leaves it as after kx_style_env_init.
// NULL does nothing.
void kx_style_env_clear(kx_style_env *env);
// Copies `from` into `to` (which must be initialised; what it owned is
// freed): the owned parts are copied, the borrowed ones shared.
void kx_style_env_copy(kx_style_env *to, const kx_style_env *from);
// A value of 0 or below leaves its axis unchanged.
void kx_style_env_set_viewport(kx_style_env *env, double width, double height);
// Keeps a copy of the fragment (without "#"); NULL or "" clears it.
void kx_style_env_set_target_fragment(kx_style_env *env, const char *fragment);
// Adds the ASCII lower-cased name to the set of defined custom elements;
// NULL, "" and present names change nothing.
void kx_style_env_define_element(kx_style_env *env, const char *name);
// Forgets every defined name.
void kx_style_env_clear_defined_elements(kx_style_env *env);
// 1 when the ASCII lower-cased name was defined in the record, else 0
// (also for a NULL record or name).
int kx_style_env_is_defined_element(const kx_style_env *env, const char *name);

// `env` itself, or the defaults of kx_style_env_init when it is NULL (a
// constant record, never NULL).
const kx_style_env *kx_style_env_or_defaults(const kx_style_env *env);

// Readers of a record (NULL: the defaults).
double kx_css_viewport_w(const kx_style_env *env);
double kx_css_viewport_h(const kx_style_env *env);
double kx_css_container_w(const kx_style_env *env);
double kx_css_container_h(const kx_style_env *env);
// Borrowed; NULL when none is set.
const char *kx_css_target_fragment(const kx_style_env *env);
kx_node *kx_css_focus_node(const kx_style_env *env);
kx_node *kx_css_match_scope(const kx_style_env *env);
int kx_css_is_defined_element(const kx_style_env *env, const char *name);

// Sets the record's query-container size; a NULL record does nothing.
void kx_css_set_container_dims(kx_style_env *env, double width, double height);
// Sets the record's :scope element (borrowed, NULL: the root) and returns
// the previous one; a NULL record does nothing and returns NULL.
kx_node *kx_css_set_match_scope(kx_style_env *env, kx_node *node);

// Returns non-zero when a font family is installed.
typedef int (*kx_font_available_fn)(const char *family);
// Installs the callback (NULL removes it).
void kx_css_set_font_available_cb(kx_font_available_fn callback);
kx_font_available_fn kx_css_font_available_cb(void);
// Maps one family name of a font-family list of the page `document`
// (borrowed; NULL: no page) before any other rule: returns owned (g_free)
// the family to use, "" to pass over the item, or NULL to treat it as
// usual. Installed by the web fonts for a page's own families.
typedef char *(*kx_font_alias_fn)(kx_node *document, const char *family);
// Installs the alias (NULL removes it).
void kx_css_set_font_alias_cb(kx_font_alias_fn callback);
kx_font_alias_fn kx_css_font_alias_cb(void);
// The owner of the alias calls this whenever an answer of it may change (a
// family loaded or dropped); installing
// either callback counts as a change too. kx_css_font_family_for_pango keeps
// answers only while the generation stays the same. Any thread.
void kx_css_font_sources_changed(void);
guint kx_css_font_sources_generation(void);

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

// Every call below evaluates against the viewport and preferences of the
// page's record `env` (borrowed; NULL: the defaults).

// The record's reduced-motion preference: 0 no-preference, 1 reduce.
int kx_css_get_reduced_motion(const kx_style_env *env);

// 1 when the media query list matches (NULL or "" matches), else 0.
int kx_css_media_query_matches(const kx_style_env *env, const char *list);
int media_query_matches(const kx_style_env *env, const char *list);
// Evaluates one query of a list.
int media_query_one_matches(const kx_style_env *env, const char *query);
// One feature in colon syntax; value is NULL for a feature without a colon.
int media_feature_matches(const kx_style_env *env, const char *name, const char *value);

// Value types of features in range syntax.
enum {
  KX_MEDIA_LENGTH = 0,
  KX_MEDIA_RATIO = 1,
  KX_MEDIA_RESOLUTION = 2,
};
// For a feature usable in range syntax returns 1 with its current value,
// value type and base of percentages; else 0.
int media_feature_value(const kx_style_env *env, const char *name, double *actual, int *type,
                        double *percent_base);
// A ratio ("16/9", "1.5") or a resolution ("2dppx", "96dpi"); -1 when
// invalid.
double media_ratio_value(const char *text);
double media_resolution_dppx(const char *text);

// The slot width in CSS px for an img sizes attribute (the viewport width
// of `env` when no entry applies).
double kx_css_sizes_resolve(const kx_style_env *env, const char *sizes);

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

// Appends to `out` the text of counter `name` in list style `style` (NULL
// when the call names none); `data` is the caller's.
typedef void (*kx_content_counter_fn)(GString *out, const char *name, const char *style,
                                      void *data);
// Stands in `out` for the image of `url` (as written, borrowed), where it
// comes in the text; `data` is the caller's.
typedef void (*kx_content_url_fn)(GString *out, const char *url, void *data);
// The text a `content` value generates for `element` (borrowed; may be
// NULL), for ::before, ::after and ::marker: quoted strings with their
// escapes decoded, attr(name) as the element's attribute ("" when absent),
// counter(name[, style]) and counters(name, "separator"[, style]) through
// `counter` (NULL writes nothing; counters() gives the innermost value
// only), url(...) through `url` (NULL writes nothing: an image is never
// its URL's text), every other word as it stands, without the spaces
// between parts. A "/" ends the content (the alternative text after it is
// not shown). Returns owned (g_free), or NULL for NULL, "", "none" and
// "normal".
char *kx_content_resolve(const char *text, const kx_node *element, kx_content_counter_fn counter,
                         kx_content_url_fn url, void *data);


// ---------------------------------------------------------------------------
// Property ids
// ---------------------------------------------------------------------------

// Every property the engine knows, in id order, with the facts about it:
//   X(constant suffix, name, inheritance, initial value text, keyword grammar)
// - inheritance: KX_PROP_F_INHERITED when the property inherits by default,
//   else KX_PROP_F_NOT_INHERITED;
// - initial value text: the value (parsed by the property's own grammar)
//   that shorthands write for longhands they leave out and that the cascade
//   uses for "initial"; NULL where the engine keeps no text (an empty slot
//   then stands for the initial value, see kx_style);
// - keyword grammar: the name of the word set or check in the style
//   engine's keyword parser for properties stored as keyword text, kKwNone
//   for the others. The names mean something only inside the style engine.
// Everything per property (the enum kx_prop, the names, the inherited flags,
// the initial values and the keyword grammars) is generated from this list;
// keep no other copy of these facts.
#define KX_PROP_LIST(X) \
  X(DISPLAY, "display", KX_PROP_F_NOT_INHERITED, "inline", kKwDisplay) \
  X(COLOR, "color", KX_PROP_F_INHERITED, NULL, kKwNone) \
  X(BACKGROUND_COLOR, "background-color", KX_PROP_F_NOT_INHERITED, "transparent", kKwNone) \
  X(FONT_SIZE, "font-size", KX_PROP_F_INHERITED, "medium", kKwNone) \
  X(FONT_WEIGHT, "font-weight", KX_PROP_F_INHERITED, "normal", kKwFontWeight) \
  X(FONT_STYLE, "font-style", KX_PROP_F_INHERITED, "normal", kKwFontStyle) \
  X(FONT_FAMILY, "font-family", KX_PROP_F_INHERITED, NULL, kKwFontFamily) \
  X(TEXT_ALIGN, "text-align", KX_PROP_F_INHERITED, NULL, kKwTextAlign) \
  X(MARGIN_TOP, "margin-top", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(MARGIN_RIGHT, "margin-right", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(MARGIN_BOTTOM, "margin-bottom", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(MARGIN_LEFT, "margin-left", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(PADDING_TOP, "padding-top", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(PADDING_RIGHT, "padding-right", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(PADDING_BOTTOM, "padding-bottom", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(PADDING_LEFT, "padding-left", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(BORDER_TOP_WIDTH, "border-top-width", KX_PROP_F_NOT_INHERITED, "medium", kKwNone) \
  X(BORDER_RIGHT_WIDTH, "border-right-width", KX_PROP_F_NOT_INHERITED, "medium", kKwNone) \
  X(BORDER_BOTTOM_WIDTH, "border-bottom-width", KX_PROP_F_NOT_INHERITED, "medium", kKwNone) \
  X(BORDER_LEFT_WIDTH, "border-left-width", KX_PROP_F_NOT_INHERITED, "medium", kKwNone) \
  X(BORDER_TOP_COLOR, "border-top-color", KX_PROP_F_NOT_INHERITED, "currentcolor", kKwNone) \
  X(BORDER_RIGHT_COLOR, "border-right-color", KX_PROP_F_NOT_INHERITED, "currentcolor", kKwNone) \
  X(BORDER_BOTTOM_COLOR, "border-bottom-color", KX_PROP_F_NOT_INHERITED, "currentcolor", kKwNone) \
  X(BORDER_LEFT_COLOR, "border-left-color", KX_PROP_F_NOT_INHERITED, "currentcolor", kKwNone) \
  X(BORDER_TOP_STYLE, "border-top-style", KX_PROP_F_NOT_INHERITED, "none", kKwBorderStyle) \
  X(BORDER_RIGHT_STYLE, "border-right-style", KX_PROP_F_NOT_INHERITED, "none", kKwBorderStyle) \
  X(BORDER_BOTTOM_STYLE, "border-bottom-style", KX_PROP_F_NOT_INHERITED, "none", kKwBorderStyle) \
  X(BORDER_LEFT_STYLE, "border-left-style", KX_PROP_F_NOT_INHERITED, "none", kKwBorderStyle) \
  X(WIDTH, "width", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(HEIGHT, "height", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(MAX_WIDTH, "max-width", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(MAX_HEIGHT, "max-height", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(MIN_WIDTH, "min-width", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(MIN_HEIGHT, "min-height", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(LINE_HEIGHT, "line-height", KX_PROP_F_INHERITED, "normal", kKwNone) \
  X(TEXT_DECORATION, "text-decoration", KX_PROP_F_NOT_INHERITED, "none", kKwTextDecoration) \
  X(POSITION, "position", KX_PROP_F_NOT_INHERITED, NULL, kKwPosition) \
  X(TOP, "top", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(RIGHT, "right", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(BOTTOM, "bottom", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(LEFT, "left", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(Z_INDEX, "z-index", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(OPACITY, "opacity", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(CURSOR, "cursor", KX_PROP_F_INHERITED, NULL, kKwCursor) \
  X(POINTER_EVENTS, "pointer-events", KX_PROP_F_INHERITED, NULL, kKwPointerEvents) \
  X(LETTER_SPACING, "letter-spacing", KX_PROP_F_INHERITED, NULL, kKwNone) \
  X(WORD_SPACING, "word-spacing", KX_PROP_F_INHERITED, NULL, kKwNone) \
  X(WHITE_SPACE, "white-space", KX_PROP_F_INHERITED, NULL, kKwWhiteSpace) \
  X(BOX_SIZING, "box-sizing", KX_PROP_F_NOT_INHERITED, NULL, kKwBoxSizing) \
  X(TEXT_INDENT, "text-indent", KX_PROP_F_INHERITED, NULL, kKwNone) \
  X(TEXT_TRANSFORM, "text-transform", KX_PROP_F_INHERITED, NULL, kKwTextTransform) \
  X(LIST_STYLE_TYPE, "list-style-type", KX_PROP_F_INHERITED, "disc", kKwListStyleType) \
  X(VERTICAL_ALIGN, "vertical-align", KX_PROP_F_NOT_INHERITED, NULL, kKwVerticalAlign) \
  X(VISIBILITY, "visibility", KX_PROP_F_INHERITED, NULL, kKwVisibility) \
  X(OVERFLOW, "overflow", KX_PROP_F_NOT_INHERITED, NULL, kKwOverflow) \
  X(FONT_VARIANT, "font-variant", KX_PROP_F_INHERITED, "normal", kKwFontVariant) \
  X(BORDER_RADIUS, "border-radius", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(BORDER_TOP_LEFT_RADIUS, "border-top-left-radius", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(BORDER_TOP_RIGHT_RADIUS, "border-top-right-radius", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(BORDER_BOTTOM_RIGHT_RADIUS, "border-bottom-right-radius", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(BORDER_BOTTOM_LEFT_RADIUS, "border-bottom-left-radius", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(FLEX_DIRECTION, "flex-direction", KX_PROP_F_NOT_INHERITED, "row", kKwFlexDirection) \
  X(FLEX_WRAP, "flex-wrap", KX_PROP_F_NOT_INHERITED, "nowrap", kKwFlexWrap) \
  X(JUSTIFY_CONTENT, "justify-content", KX_PROP_F_NOT_INHERITED, NULL, kKwJustifyContent) \
  X(ALIGN_ITEMS, "align-items", KX_PROP_F_NOT_INHERITED, NULL, kKwAlignItems) \
  X(ALIGN_SELF, "align-self", KX_PROP_F_NOT_INHERITED, NULL, kKwAlignSelf) \
  X(GAP, "gap", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(ROW_GAP, "row-gap", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(COLUMN_GAP, "column-gap", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(FLEX_GROW, "flex-grow", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(FLEX_SHRINK, "flex-shrink", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(FLEX_BASIS, "flex-basis", KX_PROP_F_NOT_INHERITED, "auto", kKwNone) \
  X(ORDER, "order", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(FLOAT, "float", KX_PROP_F_NOT_INHERITED, NULL, kKwFloat) \
  X(CLEAR, "clear", KX_PROP_F_NOT_INHERITED, NULL, kKwClear) \
  X(BOX_SHADOW, "box-shadow", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(OUTLINE_WIDTH, "outline-width", KX_PROP_F_NOT_INHERITED, "medium", kKwNone) \
  X(OUTLINE_STYLE, "outline-style", KX_PROP_F_NOT_INHERITED, "none", kKwOutlineStyle) \
  X(OUTLINE_COLOR, "outline-color", KX_PROP_F_NOT_INHERITED, "currentcolor", kKwNone) \
  X(OUTLINE_OFFSET, "outline-offset", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(BACKGROUND_IMAGE, "background-image", KX_PROP_F_NOT_INHERITED, "none", kKwNone) \
  X(BACKGROUND_REPEAT, "background-repeat", KX_PROP_F_NOT_INHERITED, "repeat", kKwBackgroundRepeat) \
  X(BACKGROUND_POSITION_X, "background-position-x", KX_PROP_F_NOT_INHERITED, "0%", kKwNone) \
  X(BACKGROUND_POSITION_Y, "background-position-y", KX_PROP_F_NOT_INHERITED, "0%", kKwNone) \
  X(BACKGROUND_SIZE, "background-size", KX_PROP_F_NOT_INHERITED, "auto", kKwNone) \
  X(BACKGROUND_CLIP, "background-clip", KX_PROP_F_NOT_INHERITED, NULL, kKwBackgroundClip) \
  X(SCROLLBAR_WIDTH, "scrollbar-width", KX_PROP_F_NOT_INHERITED, NULL, kKwScrollbarWidth) \
  X(SCROLLBAR_COLOR, "scrollbar-color", KX_PROP_F_INHERITED, NULL, kKwScrollbarColor) \
  X(IMAGE_RENDERING, "image-rendering", KX_PROP_F_INHERITED, NULL, kKwImageRendering) \
  X(CONTENT, "content", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(GRID_TEMPLATE_COLUMNS, "grid-template-columns", KX_PROP_F_NOT_INHERITED, "none", kKwNone) \
  X(GRID_TEMPLATE_ROWS, "grid-template-rows", KX_PROP_F_NOT_INHERITED, "none", kKwNone) \
  X(GRID_TEMPLATE_AREAS, "grid-template-areas", KX_PROP_F_NOT_INHERITED, "none", kKwNone) \
  X(GRID_COLUMN, "grid-column", KX_PROP_F_NOT_INHERITED, NULL, kKwGridLinePair) \
  X(GRID_ROW, "grid-row", KX_PROP_F_NOT_INHERITED, NULL, kKwGridLinePair) \
  X(GRID_COLUMN_START, "grid-column-start", KX_PROP_F_NOT_INHERITED, NULL, kKwGridLine) \
  X(GRID_COLUMN_END, "grid-column-end", KX_PROP_F_NOT_INHERITED, NULL, kKwGridLine) \
  X(GRID_ROW_START, "grid-row-start", KX_PROP_F_NOT_INHERITED, NULL, kKwGridLine) \
  X(GRID_ROW_END, "grid-row-end", KX_PROP_F_NOT_INHERITED, NULL, kKwGridLine) \
  X(GRID_AREA, "grid-area", KX_PROP_F_NOT_INHERITED, NULL, kKwGridArea) \
  X(GRID_AUTO_ROWS, "grid-auto-rows", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(TRANSFORM, "transform", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(TRANSFORM_ORIGIN, "transform-origin", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(TRANSITION, "transition", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(ANIMATION, "animation", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(ASPECT_RATIO, "aspect-ratio", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(TEXT_SHADOW, "text-shadow", KX_PROP_F_INHERITED, NULL, kKwNone) \
  X(OVERFLOW_WRAP, "overflow-wrap", KX_PROP_F_INHERITED, NULL, kKwOverflowWrap) \
  X(WORD_BREAK, "word-break", KX_PROP_F_INHERITED, NULL, kKwWordBreak) \
  X(TEXT_OVERFLOW, "text-overflow", KX_PROP_F_NOT_INHERITED, NULL, kKwTextOverflow) \
  X(TEXT_DECORATION_COLOR, "text-decoration-color", KX_PROP_F_NOT_INHERITED, "currentcolor", kKwNone) \
  X(TEXT_DECORATION_STYLE, "text-decoration-style", KX_PROP_F_NOT_INHERITED, "solid", kKwTextDecorationStyle) \
  X(LIST_STYLE_POSITION, "list-style-position", KX_PROP_F_INHERITED, "outside", kKwListStylePosition) \
  X(COLUMN_COUNT, "column-count", KX_PROP_F_NOT_INHERITED, "auto", kKwNone) \
  X(COLUMN_WIDTH, "column-width", KX_PROP_F_NOT_INHERITED, "auto", kKwNone) \
  X(COLUMN_RULE_WIDTH, "column-rule-width", KX_PROP_F_NOT_INHERITED, "medium", kKwNone) \
  X(COLUMN_RULE_STYLE, "column-rule-style", KX_PROP_F_NOT_INHERITED, "none", kKwBorderStyle) \
  X(COLUMN_RULE_COLOR, "column-rule-color", KX_PROP_F_NOT_INHERITED, "currentcolor", kKwNone) \
  X(FILTER, "filter", KX_PROP_F_NOT_INHERITED, NULL, kKwFilter) \
  X(CLIP_PATH, "clip-path", KX_PROP_F_NOT_INHERITED, NULL, kKwClipPath) \
  X(MIX_BLEND_MODE, "mix-blend-mode", KX_PROP_F_NOT_INHERITED, NULL, kKwMixBlendMode) \
  X(ACCENT_COLOR, "accent-color", KX_PROP_F_INHERITED, NULL, kKwNone) \
  X(COUNTER_RESET, "counter-reset", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(COUNTER_INCREMENT, "counter-increment", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(WEBKIT_LINE_CLAMP, "-webkit-line-clamp", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(OBJECT_FIT, "object-fit", KX_PROP_F_NOT_INHERITED, NULL, kKwObjectFit) \
  X(OBJECT_POSITION_X, "object-position-x", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(OBJECT_POSITION_Y, "object-position-y", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(MASK_IMAGE, "mask-image", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \
  X(OVERFLOW_X, "overflow-x", KX_PROP_F_NOT_INHERITED, NULL, kKwOverflowAxis) \
  X(OVERFLOW_Y, "overflow-y", KX_PROP_F_NOT_INHERITED, NULL, kKwOverflowAxis) \
  X(APPEARANCE, "appearance", KX_PROP_F_NOT_INHERITED, NULL, kKwAppearance) \
  X(TABLE_LAYOUT, "table-layout", KX_PROP_F_NOT_INHERITED, NULL, kKwTableLayout) \
  X(CAPTION_SIDE, "caption-side", KX_PROP_F_INHERITED, NULL, kKwCaptionSide) \
  X(BORDER_COLLAPSE, "border-collapse", KX_PROP_F_INHERITED, NULL, kKwBorderCollapse) \
  X(BORDER_SPACING, "border-spacing", KX_PROP_F_INHERITED, NULL, kKwNone) \
  X(CONTAINER_TYPE, "container-type", KX_PROP_F_NOT_INHERITED, "normal", kKwContainerType) \
  X(CONTAINER_NAME, "container-name", KX_PROP_F_NOT_INHERITED, "none", kKwNone) \
  X(CARET_COLOR, "caret-color", KX_PROP_F_INHERITED, NULL, kKwNone) \
  X(TAB_SIZE, "tab-size", KX_PROP_F_INHERITED, NULL, kKwNone) \
  X(JUSTIFY_ITEMS, "justify-items", KX_PROP_F_NOT_INHERITED, NULL, kKwJustifyItems) \
  X(JUSTIFY_SELF, "justify-self", KX_PROP_F_NOT_INHERITED, NULL, kKwJustifySelf) \
  X(ALIGN_CONTENT, "align-content", KX_PROP_F_NOT_INHERITED, NULL, kKwAlignContent) \
  X(DIRECTION, "direction", KX_PROP_F_INHERITED, NULL, kKwDirection) \
  X(UNICODE_BIDI, "unicode-bidi", KX_PROP_F_NOT_INHERITED, NULL, kKwUnicodeBidi) \
  X(GRID_AUTO_COLUMNS, "grid-auto-columns", KX_PROP_F_NOT_INHERITED, NULL, kKwNone) \

// The inheritance column of KX_PROP_LIST.
enum {
  KX_PROP_F_NOT_INHERITED = 0,
  KX_PROP_F_INHERITED = 1,
};

enum kx_prop : int32_t {
#define X(id, name, inherit, initial, keywords) KX_PROP_##id,
  KX_PROP_LIST(X)
#undef X
  KX_PROP_COUNT  // 146: the number of ids; also "no property" in tables
};

// The id of a property name (ASCII case-insensitive, not trimmed), taking
// legacy, vendor-prefixed and logical aliases; -1 for NULL or an unknown name.
int32_t kx_css_prop_id(const char *name);

// ---------------------------------------------------------------------------
// Computed styles
// ---------------------------------------------------------------------------
//
// A style pass keeps its state in a pass record of its own and the page's
// inputs in the record it is given; what stays between passes is gather
// buffers kept per thread for their capacity and caches keyed by all they
// depend on. A pass is not re-entrant: kx_css_compute is never called
// while a pass is running.

// A parsed sheet (opaque outside the style engine).
struct kx_stylesheet;

enum {
  KX_STYLE_PSEUDO_COUNT = 8,
  KX_STYLE_SLOT_COUNT = 155,    // 146 values, 8 sub-styles, 1 custom-property table
  KX_STYLE_POOL_MAX = 16384,    // released records kept for reuse
  KX_CASCADE_MAX_DEPTH = KX_TREE_MAX_DEPTH + 1,  // nodes this deep below the root get no style
};

// Positions of the pseudo-element sub-styles in kx_style.pseudo.
enum kx_style_sub : int32_t {
  KX_STYLE_SUB_BEFORE = 0,
  KX_STYLE_SUB_AFTER = 1,
  KX_STYLE_SUB_FIRST_LETTER = 2,
  KX_STYLE_SUB_FIRST_LINE = 3,
  KX_STYLE_SUB_PLACEHOLDER = 4,
  KX_STYLE_SUB_SELECTION = 5,
  KX_STYLE_SUB_MARKER = 6,
  KX_STYLE_SUB_BACKDROP = 7,
};

// The computed style of one element or pseudo-element: 155 pointer slots,
// zero-filled when made.
//
// - values: one reference per non-NULL value, slot i for property i
//   (kx_prop). NULL means "not set": readers use the property's initial
//   value. No slot holds a CSS-wide keyword; font-size is always a px length
//   in an element style; em, rem, vw, vh, vmin and vmax lengths (and the em
//   and rem parts of a calc mix) are already px. Percentages, numbers and
//   container units are left for layout.
// - pseudo: owned sub-styles of ::before, ::after, ::first-letter,
//   ::first-line, ::placeholder, ::selection, ::marker and ::backdrop (in
//   kx_style_sub order), NULL when absent.
// - custom_props: custom-property name (with "--") to value text, as
//   written (var() inside is not resolved), or NULL when the element has
//   none. The style holds one reference (g_hash_table_ref); elements that
//   inherit the table unchanged share it. Never change a table you read
//   from a style. Keys and values are GRefString texts: read them as plain
//   strings, copy them with g_strdup, never free them.
//
// A value in a slot may be shared with rules and other styles and must
// never be changed in place; make a new value instead.
struct kx_style {
  kx_css_value *values[KX_PROP_COUNT];
  kx_style *pseudo[KX_STYLE_PSEUDO_COUNT];
  GHashTable *custom_props;
};

// Returns owned: a new style table, a GHashTable from element node
// (borrowed key, pointer identity) to its kx_style (owned; destroying the
// table frees every style with kx_style_free). Never NULL.
//
// root is a document or element node (never NULL); sheets holds `count`
// author sheets in cascade order, NULL entries are skipped. The built-in
// sheet is put before them. The sheets are not changed except that their
// rule index and pseudo_mask are filled. The page's inputs (viewport, focus
// node, target fragment, preferences and, for a pass with container
// queries, the container map) come from `env` (borrowed; NULL: the
// defaults), which the pass hands to every call that reads one. With the
// environment variable KX_PROFILE set the time of the pass is written to
// standard error.
GHashTable *kx_css_compute(const kx_style_env *env, kx_node *root, kx_stylesheet *const *sheets,
                           int32_t count);
// As kx_css_compute, with the scope each sheet belongs to: scopes (NULL:
// none) holds `count` entries parallel to sheets, each a shadow-root
// holder (an element marked KX_NODE_MARK_SHADOW_ROOT, whose parent is the
// host; borrowed), a frame root (core's KX_NODE_MARK_FRAME_ROOT: the root
// of a frame's document of another origin), or NULL for a sheet of the
// page's document. A shadow root's sheet's rules match only elements of
// that shadow tree, their combinators stay inside it, and :host, :host()
// and :host-context() stand for the host and ::slotted() for the host's
// light children. A frame root's sheet (and a shadow root's inside that
// frame) match only elements of the frame's document, and the page's
// sheets none of them: the frame root is styled as the root of a document
// of its own (it inherits nothing; layers, registered custom properties,
// rem and query containers are the frame's own), and no selector walks
// across it. The built-in sheet applies to every element. One sheet may
// be given for several scopes.
GHashTable *kx_css_compute_scoped(const kx_style_env *env, kx_node *root,
                                  kx_stylesheet *const *sheets, kx_node *const *scopes,
                                  int32_t count);

// Releases the values, frees the sub-styles and lets go of the
// custom-property table; the record goes back to the pool (at most
// KX_STYLE_POOL_MAX records), else it is freed. NULL is allowed.
void kx_style_free(kx_style *style);

// Borrowed: the sub-style of a pseudo-element code (kx_pseudo_element, 1 to
// 8), or NULL for a NULL style, another code or an absent sub-style.
kx_style *kx_style_pseudo(const kx_style *style, int32_t pseudo_element);

// Borrowed: the value text of a custom property of the style, or NULL.
const char *kx_style_custom_prop(const kx_style *style, const char *name);

// 1 when the property id inherits by default, else 0.
int kx_css_prop_inherited(int32_t prop);

// ---------------------------------------------------------------------------
// Style sheets
// ---------------------------------------------------------------------------

// Returns owned (kx_css_stylesheet_free), never NULL: the sheet of `length`
// bytes of text (negative: up to its NUL; NULL text: an empty sheet). The
// text is flattened (nesting) first and not kept. Malformed CSS never fails.
kx_stylesheet *kx_css_stylesheet_parse(const kx_style_env *env, const char *text, gssize length);
// Frees the sheet with everything it holds.
void kx_css_stylesheet_free(kx_stylesheet *sheet);
// Resolves against base, in place, the URLs of KX_CSS_URL declarations and
// of font faces that are non-empty and do not begin with "#", "data:" or
// "blob:". @import URLs are left alone. NULL sheet or base does nothing.
void kx_css_stylesheet_resolve_urls(kx_stylesheet *sheet, const char *base);
// Puts the whole sheet inside the layer named `layer` (for @import with
// layer()): the old layers become layer.old, unlayered rules get `layer`.
// NULL sheet, NULL or empty name do nothing.
void kx_css_stylesheet_force_layer(kx_stylesheet *sheet, const char *layer);
// 1 when the sheet is not NULL and held an @container block, else 0.
int kx_css_stylesheet_has_container_rules(const kx_stylesheet *sheet);
// The number of @font-face blocks the sheet holds (0 for NULL).
uint32_t kx_css_stylesheet_font_face_count(const kx_stylesheet *sheet);
// The family and the chosen source URL (as written, or resolved by
// kx_css_stylesheet_resolve_urls) of @font-face block `index`, both
// borrowed from the sheet; either may be NULL when the block gave none.
// Returns 1, or 0 (nothing written) for a NULL sheet, an index out of range
// or a block inside @media conditions that do not match the viewport and
// preferences of the page's record `env` (borrowed; NULL: the defaults).
int kx_css_stylesheet_font_face(const kx_style_env *env, const kx_stylesheet *sheet, uint32_t index,
                                const char **family, const char **src);
// The number of @import statements the sheet holds (0 for NULL).
uint32_t kx_css_stylesheet_import_count(const kx_stylesheet *sheet);
// The URL as written, the full layer name (NULL without layer()) and the
// trimmed media list (NULL when none) of @import `index`, all borrowed from
// the sheet; any out pointer may be NULL. Returns 1, or 0 (nothing written)
// for a NULL sheet or an index out of range.
int kx_css_stylesheet_import(const kx_stylesheet *sheet, uint32_t index, const char **url,
                             const char **layer, const char **media);
// What decides the sheet of one style element, for callers that keep
// parsed sheets and parse again only when it changes.
struct kx_css_style_source {
  char *text;             // owned: the text of every text node below the element
  char *scope;            // owned: scope number of the enclosing inlined iframe the text is
                          // rewritten for, or NULL
  kx_node *shadow_root;   // borrowed: the shadow-root holder (with a host element) the
                          // cascade confines the sheet to (kx_css_compute_scoped), or NULL
  kx_node *frame_root;    // borrowed: outside a shadow root, the frame root whose
                          // document the sheet belongs to (its scope for
                          // kx_css_compute_scoped), or NULL
};
// Returns 1 and fills *out (clear it with kx_css_style_source_clear) when
// the element gives a sheet now: an element named "style", not in template
// contents, whose non-empty "media" attribute (if any) matches now, with
// text; else 0, with nothing written. A
// sheet inside a shadow root is not rewritten: it gets the shadow root.
// Outside one, a sheet of a frame's document of another origin is not
// rewritten either: it gets the frame root. Outside both, an enclosing
// (same-origin) iframe may be given a scope number.
int kx_css_style_element_source(const kx_style_env *env, kx_node *node, kx_css_style_source *out);
// Frees the strings of a source and zero-fills it; NULL does nothing.
void kx_css_style_source_clear(kx_css_style_source *source);
// Returns owned (kx_css_stylesheet_free), never NULL: the sheet of the
// source's text, rewritten for its scope number when it has one.
kx_stylesheet *kx_css_style_source_parse(const kx_style_env *env,
                                         const kx_css_style_source *source);
// Scopes of inlined iframes, for sheets linked from inside one: the scope
// number (owned, decimal) of the nearest iframe at or above the node,
// assigned when it has none; NULL outside iframes.
char *kx_css_assign_iframe_scope(kx_node *node);
// Returns owned (g_free): sheet text rewritten so that its rules only match
// inside the host numbered `host`; NULL for NULL text or host.
char *kx_css_scope_css(const char *text, gssize length, const char *host);
// Returns owned (kx_css_stylesheet_free), never NULL: the sheet text parsed
// as rewritten for the host numbered `host`.
kx_stylesheet *kx_css_stylesheet_parse_scoped(const kx_style_env *env, const char *text, gssize length,
                                              const char *host);

// Selector lists for callers outside the cascade (inspection, queries).
struct kx_css_selector;
struct kx_css_selector_list;
// Returns owned (kx_css_selector_list_free), never NULL: the valid members
// of a comma-separated selector list; empty for NULL, "" or text with no
// valid member. The list holds its selectors: they are freed with it.
kx_css_selector_list *kx_css_parse_selector_list(const char *text);
void kx_css_selector_list_free(kx_css_selector_list *list);
// The number of members (0 for NULL) and member `index` (borrowed from the
// list; NULL past the end).
uint32_t kx_css_selector_list_count(const kx_css_selector_list *list);
const kx_css_selector *kx_css_selector_list_at(const kx_css_selector_list *list, uint32_t index);
// 1 when the selector matches the element, else 0 (NULL selector,
// non-element, selector with a pseudo-element), with the inputs of the
// page's record `env` (borrowed; NULL: the defaults; its match_scope is
// what :scope matches).
int kx_css_selector_matches(const kx_style_env *env, const kx_css_selector *selector,
                            kx_node *node);

// ---------------------------------------------------------------------------
// Style readers (every reader accepts NULL)
// ---------------------------------------------------------------------------

// Borrowed: the keyword text of the property's slot, or NULL for a NULL
// style, an id outside 0..145, an empty slot or a value of another kind.
const char *kx_style_keyword(const kx_style *style, int32_t property);
// 1 when the value is a keyword whose text equals `word` byte for byte.
int kx_css_keyword_is(const kx_css_value *value, const char *word);
// The keyword id of the property's slot: KX_KW__NONE (0) exactly where
// kx_style_keyword gives NULL, KX_KW__OTHER for texts outside the list.
kx_keyword_id kx_style_keyword_id(const kx_style *style, int32_t property);
// The keyword id of a value; KX_KW__NONE for NULL and other kinds.
kx_keyword_id kx_css_keyword_of(const kx_css_value *value);
// The number of a px or unitless length, the px part of a calc mix, else
// the fallback.
double kx_css_length_or(const kx_css_value *value, double fallback);
// Numeric font weight: normal 400, bold 700, bolder and lighter relative to
// the parent weight (400 when it is 0 or below), numeric keywords rounded to
// a multiple of 100 in 100..1000; any other value gives the parent weight.
int kx_css_font_weight_number(const kx_css_value *value, int parent_weight);
// Returns owned (g_free): one family name for Pango from a CSS family list
// (generic and well-known names mapped to generic families, families the
// font-available callback rejects skipped, a family of the page's own web
// fonts mapped by the font alias); "sans-serif" when none is left. The page
// is `document` (borrowed; NULL: none) for the _in form, the document of
// the page's record `env` (borrowed; NULL: none) for the other.
char *kx_css_font_family_for_pango(const kx_style_env *env, const char *family_list);
char *kx_css_font_family_for_pango_in(kx_node *document, const char *family_list);
// Most columns a multi-column element is given.
enum { KX_CSS_MAX_COLUMNS = 1000 };
// The used column count (1 to KX_CSS_MAX_COLUMNS) of a multi-column element
// laid out in `available_width` px; writes the used column gap in px to
// *gap when gap is not NULL (16 when the style sets none that is usable).
// Viewport units of a hand-made style resolve against `env` (borrowed;
// NULL: the defaults).
int kx_css_used_column_count(const kx_style_env *env, const kx_style *style, double *gap,
                             double available_width);

// Returns owned (g_free): the CSS text of a typed value; "" for NULL and for
// an unknown kind. Never NULL.
char *kx_css_value_serialize(const kx_css_value *value);

// ---------------------------------------------------------------------------
// Inline style text (style/inline_style.cpp)
// ---------------------------------------------------------------------------

// Returns owned (g_free): the value text of property `name` (ASCII
// case-insensitive) in a style attribute, as written, from the declaration
// that applies (the last one, or the last !important one); when the name is
// not written there, the text of the longhand after parsing the declarations
// (so margin-left is found in "margin: 1px 2px"). NULL when either argument
// is NULL, the name is neither written nor a known property, or nothing
// gives it a value.
char *kx_inline_style_get(const char *style, const char *name);
// Returns owned (g_free): the normalised style text ("name: value"
// declarations joined by "; ", comments between declarations and
// declarations without ":" dropped) with every declaration of `name`
// replaced by `value`, or removed when value is NULL or empty, or with
// "name: value" appended when the name was not there. A NULL style counts as
// empty; a NULL name gives a copy of the style text. Returns NULL, and the
// caller leaves the attribute as it is, when the name is not a property name
// (letters, digits, "-", "_" and non-ASCII bytes only) or the value could
// reach beyond its own declaration: a ";", "{" or "}" outside strings and
// comments, or an unclosed string, comment, escape or bracket.
char *kx_inline_style_set(const char *style, const char *name, const char *value);

// ---------------------------------------------------------------------------
// Query containers of the render pipeline
// ---------------------------------------------------------------------------

// The container map: a GHashTable from element node (borrowed key, pointer
// identity) to an owned record of the container's type, names and size
// (freed with the table).
typedef GHashTable kx_css_container_map;

// Returns owned (kx_css_container_map_free or g_hash_table_destroy): an
// empty map.
kx_css_container_map *kx_css_container_map_new(void);
// Frees the map with its records. It must not be installed any more.
void kx_css_container_map_free(kx_css_container_map *map);
// Registers `node` as a container: type "size" (ASCII case-insensitive)
// gives a size container, any other text an inline-size one; a NULL or "none"
// (ASCII case-insensitive) name gives an unnamed container, any other name
// is copied. Replaces an earlier record of the same node. NULL map, node or
// type does nothing.
void kx_css_container_map_add(kx_css_container_map *map, kx_node *node, const char *type,
                              const char *name, double width, double height);
// Sets (borrows) the map of the page's record `env`, which the style passes
// given that record read; NULL removes it. A NULL record does nothing. The
// caller keeps the map alive while the record holds it.
void kx_css_set_container_map(kx_style_env *env, kx_css_container_map *map);
// Borrowed: the map of the record (NULL: the defaults, which have none), or
// NULL.
kx_css_container_map *kx_css_container_map_installed(const kx_style_env *env);

// ---------------------------------------------------------------------------
// Animations
// ---------------------------------------------------------------------------
//
// CSS transitions and keyframe animations of opacity, transform, color and
// background-color. One kx_anim belongs to a tab (or to one headless run)
// for its whole life. After every style pass the render pipeline loads the
// page's @keyframes sets and observes every styled element; the frame clock
// ticks it; painting asks it for the animated value of a node and falls
// back to the computed value when it answers 0. Layout never sees animated
// values. Clock values are monotonic microseconds (g_get_monotonic_time);
// durations and delays are milliseconds. Every call accepts a NULL kx_anim
// and then does nothing (or returns 0 or NULL).

// A node's state is dropped when the node is freed (through a core free
// hook the kx_anim holds for its whole life) or pruned.
struct kx_anim {
  GHashTable *states;     // kx_node * -> owned kx_anim_state (kx_anim_state_free)
  GHashTable *active;     // set of the states with something running
  GHashTable *keyframes;  // owned key (keyframes_key in anim.cpp: the name, for a
                          // frame's sets with its frame root) -> owned kx_anim_keyframes copy
  int32_t running;        // channels running, 0 to KX_ANIM_MAX_RUNNING
  guint free_hook;        // kx_node_free_hook_add registration
};

// Returns owned (kx_anim_free): an empty animation state.
kx_anim *kx_anim_new(void);
void kx_anim_free(kx_anim *anim);

// Borrows the sheet: stores a copy of each of its named @keyframes sets
// whose @media conditions match the page's record `env` (borrowed; NULL:
// the defaults), replacing a set of the same name loaded before (later
// sheets win).
void kx_anim_load_from_stylesheet(kx_anim *anim, const kx_style_env *env,
                                  const kx_stylesheet *sheet);
// The same for a sheet given to kx_css_compute_scoped with `scope`
// (borrowed; NULL: the page's): the sets of a frame's document of another
// origin (a scope at or below a frame root) are its own, found only by its
// elements' animations, and theirs only there; they go when its frame root
// is freed.
void kx_anim_load_scoped(kx_anim *anim, const kx_style_env *env, const kx_stylesheet *sheet,
                         const kx_node *scope);

// Borrows node and style: compares the element's new computed style with
// what was seen before, starts transitions of changed values and starts or
// stops its keyframe animation. Reads the style's transition, opacity,
// transform, color, background-color and animation. With the reduced-motion
// preference of the page's record `env` (borrowed; NULL: the defaults) no
// transition starts and keyframe animations jump to their end.
void kx_anim_observe(kx_anim *anim, const kx_style_env *env, kx_node *node, const kx_style *style,
                     int64_t now);

// Drops the state of every node that is not a key of the style table
// (kx_node * -> kx_style *; NULL drops every state), giving back its running
// channels. Called after observing every node of a new style table.
void kx_anim_prune(kx_anim *anim, GHashTable *style_table);

// Restarts every channel at `now`: start times of all channels become now,
// and keyframe animations that had finished run again.
void kx_anim_rebase(kx_anim *anim, int64_t now);

// Advances every running channel to `now`; returns 1 when something
// animated in this tick (the caller should repaint), else 0.
int kx_anim_tick(kx_anim *anim, int64_t now);

// Animated values of a node for painting; each returns 1 with the value, or
// 0 when nothing animates it (use the computed value).
int kx_anim_get_opacity(kx_anim *anim, const kx_node *node, double *out);
// Borrowed: valid until the next observe or tick. NULL when not animated.
const kx_css_transform_list *kx_anim_get_transform(kx_anim *anim, const kx_node *node);
// code: KX_ANIM_COLOR or KX_ANIM_BACKGROUND_COLOR.
int kx_anim_get_color(kx_anim *anim, const kx_node *node, int code, kx_css_rgba *out);
