// Public interface of the layout engine: the box record that box-tree
// construction fills and layout, painting, hit testing and the dumps read,
// the routine that frees a box tree, lengths shared with painting, and the
// box dump.
//
// Ownership words: "returns owned" means the caller frees the result with the
// named function; "borrows" means the callee keeps no reference beyond the
// call; "takes" means the callee now owns the value. Freeing NULL does
// nothing everywhere. Everything here runs on the main thread.
//
// Geometry: x and y are the top-left corner of the margin box in document
// px; the content box starts after the left and top margin, border and
// padding and is w by h. Edge quadruples are top, right, bottom, left.
#pragma once

#include <glib.h>
#include <stddef.h>
#include <stdint.h>

#include "core/kx_core.h"
#include "resources/kx_resources.h"
#include "style/kx_style.h"

// ---------------------------------------------------------------------------
// Box record
// ---------------------------------------------------------------------------

enum kx_box_kind : uint32_t {
  KX_BOX_BLOCK = 0,    // block, flex and grid containers, root, anonymous wrappers
  KX_BOX_INLINE = 1,   // inline run: text with spans, links and atomic boxes
  KX_BOX_TEXT = 2,     // named for dumps only
  KX_BOX_IMAGE = 3,    // img, picture, inline svg
  KX_BOX_TABLE = 4,
  KX_BOX_CAPTION = 5,
  KX_BOX_ROW = 6,
  KX_BOX_CELL = 7,
  KX_BOX_VIDEO = 8,    // video and audio
};

// The sides of a box, as the indices of its margin, padding and border
// arrays: clockwise from the top, in the order of the CSS shorthands.
enum kx_edge {
  KX_EDGE_TOP = 0,
  KX_EDGE_RIGHT = 1,
  KX_EDGE_BOTTOM = 2,
  KX_EDGE_LEFT = 3,
};

enum kx_span_kind : int32_t {
  KX_SPAN_BOLD = 0,
  KX_SPAN_ITALIC = 1,
  KX_SPAN_MONO = 2,
  KX_SPAN_UNDERLINE = 3,
  KX_SPAN_OVERLINE = 4,
  KX_SPAN_STRIKE = 5,
  KX_SPAN_FIELD = 6,             // kinds 6 to 14 are control spans
  KX_SPAN_FIELD_FOCUSED = 7,
  KX_SPAN_BUTTON = 8,
  KX_SPAN_CHECKBOX = 9,
  KX_SPAN_CHECKBOX_CHECKED = 10,
  KX_SPAN_RADIO = 11,
  KX_SPAN_RADIO_CHECKED = 12,
  KX_SPAN_PROGRESS = 13,
  KX_SPAN_METER = 14,
  KX_SPAN_SIZE = 15,
  KX_SPAN_WEIGHT = 16,
  KX_SPAN_COLOR = 17,
  KX_SPAN_FAMILY = 18,
  // The background of an inline element over its text: `rgba`, painted
  // over the element's content area, `weight` Pango units above the
  // baseline and `value` Pango units below it (its font's ascent and
  // descent); both 0: over its line, as Pango paints a background.
  KX_SPAN_BACKGROUND = 19,
  KX_SPAN_SUPER = 20,
  KX_SPAN_SUB = 21,
  KX_SPAN_SMALL_CAPS = 22,
  KX_SPAN_CARET = 23,
  KX_SPAN_SELECTION = 24,
  KX_SPAN_NOWRAP = 25,           // no line break inside (nowrap or pre text in a run that wraps)
  // The line height of an inline element whose own differs from its
  // parent's: `value` px, -1 for normal; `weight` how far the element's box
  // of that height around its font's ascent and descent reaches above the
  // baseline, in Pango units (1/1024 px; 0 for normal). Each piece of text
  // takes the line height of its innermost element (else its run's), and a
  // line is as tall as the boxes of those heights around their text and the
  // boxes of the elements of a given line height with text on it.
  KX_SPAN_LINE_HEIGHT = 26,
};

enum { KX_BOX_POOL_MAX = 16384 };

// A fixed-size array of a box: `len` entries of one type at `data`, read
// with g_array_index like a GArray. A box's arrays come from the arena of
// the tree being built (from the heap outside a layout pass) and are freed
// with their box; the arena goes when the last array cut from it has gone.
// `cap` counts the entries the storage holds.
struct kx_tree_arena;
struct kx_box_array {
  char *data;
  guint len;
  guint cap;
  struct kx_tree_arena *arena;  // NULL: the array is on the heap
};
// Appends `n` entries of `size` bytes from `items` to *arr (made when
// NULL), growing it as needed. Borrows `items`.
void kx_box_array_append(kx_box_array **arr, const void *items, guint n, guint size);
// Inserts `n` entries at entry `at` (at most len), moving the later ones on.
void kx_box_array_insert(kx_box_array **arr, guint at, const void *items, guint n, guint size);
// Removes entry `at` (nothing when out of range), moving the later ones back.
void kx_box_array_remove(kx_box_array *arr, guint at, guint size);
// Returns owned (kx_box_array_free): an array of exactly `n` entries copied
// from `items`.
kx_box_array *kx_box_array_copy(const void *items, guint n, guint size);
// Frees the array (not what its entries point to). NULL does nothing.
void kx_box_array_free(kx_box_array *arr, guint size);

// One link inside a run text. kx_box_free frees href and target of every
// link of a run. Made during a layout pass, both strings are cut from the
// tree's arena (strings_in_arena 1); a link made elsewhere holds g_malloc
// copies and strings_in_arena 0.
struct kx_link_range {
  size_t start;   // byte offset in the run text
  size_t len;     // bytes
  char *href;     // owned copy of the anchor's href
  char *target;   // owned copy of its target, or NULL
  kx_node *anchor;  // borrowed `a` element
  uint32_t strings_in_arena;  // 1: href and target live in the tree's arena
};

// What a control span of a run knows of its control: the element, its style,
// and the size, look and background image layout found for it. A run keeps
// these in its `controls` array; the span refers to its record by number, so
// the span itself stays small. The number means something in its own run
// only: spans moved into another run take copies of their records with them.
struct kx_span_control {
  double ctrl_w, ctrl_h;          // size from the style, 0 when none
  kx_node *control;               // borrowed element
  const kx_style *control_style;  // borrowed; NULL for progress and meter
  const char *bg_url;             // background-image URL as written, borrowed
  kx_image *bg_image;             // its image-cache entry, or NULL
  uint32_t native_look;           // built-in look
};

// One attribute over a byte range of a run text; fields a kind does not use
// are zero. Everything it points to is borrowed. NOTE: a run holds a few of
// these for every inline element of its text, so the record is kept small:
// no padding, 32-bit offsets (a run text is far below 4 GB; Pango's own
// offsets are 32-bit too), and what only controls need lives in the run's
// `controls` (read it through kx_span_control_of).
struct kx_style_span {
  int32_t kind;         // kx_span_kind
  int32_t weight;       // KX_SPAN_WEIGHT
  uint32_t start;       // byte offset in the run text
  uint32_t len;         // bytes
  double value;         // KX_SPAN_SIZE px; progress / meter fraction
  uint8_t rgba[4];      // colour, background, meter bar
  uint32_t ctrl;        // control spans: 1 + index into the run's `controls`; 0 none
  const char *family;   // KX_SPAN_FAMILY, owned by the computed value
};
// A page holds one span per styled inline piece (tens of thousands), each in
// freshly touched memory: keep it at most 48 bytes.
static_assert(sizeof(kx_style_span) <= 48, "kx_style_span grew past 48 bytes");

// One atomic inline box of a run: its U+FFFC placeholder's byte offset and
// the box (owned by the run, not linked into any child chain).
struct kx_atomic_inline {
  size_t offset;
  struct kx_box *box;
};

// An element without a box of its own whose content lies in a run: an
// inline element (its bytes [offset, offset + len) of the run text, from
// the start of its content, its ::before included, to the end of its
// ::after), and an element with an id, or an `a` with a name, in the run
// otherwise (a form control, a line break: where its content starts, len
// 0). Geometry and fragment targets are found through these. A floated
// element taken out of the run's text has one too: where it stood in the
// text (len 0; its box precedes the run).
struct kx_inline_anchor {
  uint32_t offset;
  uint32_t len;
  kx_node *element;  // borrowed
};

// One column entry of a table box.
struct kx_table_col {
  const kx_style *style;  // borrowed style of the col (or its colgroup)
  int32_t span;           // 1 to 1000
};

// Image, background-image, video and audio data of a box. Each URL string
// is owned; one made during a layout pass is cut from the tree's arena and
// has its bit in strings_in_arena, one made elsewhere is a g_malloc string
// without its bit. Replace one with kx_box_media_set_url.
struct kx_run_pieces;

enum kx_media_url : uint32_t {
  KX_MEDIA_IMAGE_URL = 1u << 0,
  KX_MEDIA_BG_URL = 1u << 1,
  KX_MEDIA_VIDEO_SRC = 1u << 2,
  KX_MEDIA_POSTER_URL = 1u << 3,
  KX_MEDIA_AUDIO_SRC = 1u << 4,
};

struct kx_box_media {
  char *image_url;     // owned: chosen image URL or inline-svg cache key
  kx_image *image;     // borrowed cache entry, NULL until known
  int32_t image_mode;  // kx_image_mode of image_url (its element's crossorigin)
  char *bg_url;        // owned: background-image URL as written
  kx_image *bg_image;  // borrowed cache entry
  char *video_src;     // owned
  char *poster_url;    // owned
  char *audio_src;     // owned
  struct kx_video *video;  // borrowed, filled after layout by the shell
  uint32_t css_sized;  // image layout: width and height both from the style
  uint32_t strings_in_arena;  // kx_media_url bits of the URLs in the tree's arena
  struct kx_run_pieces *pieces;  // owned: a long run's pieces (text_pieces.cpp), or NULL
};

// One box of the layout tree. A box owns its child chain, the boxes of its
// atomics, its arrays, its text and its media record; it borrows node,
// style and the images and nodes that spans and media point to. Its strings
// (text, link href and target, media URLs) made during a layout pass come
// from the tree's arena, like its arrays, and keep the arena until they are
// freed; a flag beside each says where it lives, so whoever replaces one
// goes through kx_box_set_text or kx_box_media_set_url (or, for a string
// whose flag is 0, may free it with g_free and store another g_malloc one).
struct kx_box {
  // NOTE: the 32-bit fields stand in pairs, so that the record has no
  // padding: a page holds one for every block and every run.
  uint32_t kind;             // kx_box_kind
  uint8_t is_scroll_container;
  // 1 when subtree_top and subtree_bottom bound the subtree; 0 (as a new
  // box starts) when they do not: never computed, or the subtree holds a
  // fixed or sticky box, a transform other than a translation, a box whose
  // style has a transition or animation, or a canvas.
  uint8_t subtree_bounded;
  // 1 when `text` is cut from the tree's arena (made during a layout pass),
  // 0 when it is a g_malloc string or NULL.
  uint8_t text_in_arena;
  // 1 when a box below this one through child links is positioned or a
  // stacking layer by its style (kx_box_is_stacking_layer): painting and
  // hit testing then look for the boxes a stacking layer paints in tree
  // order. Written by kx_box_compute_extents; 0 as a new box starts.
  uint8_t layered_below;
  kx_node *node;             // borrowed element, NULL for root/runs/anonymous
  const kx_style *style;     // borrowed computed style, or NULL
  double x, y;               // margin-box origin, document px
  double w, h;               // content box size
  double margin[4];          // indexed by kx_edge, like padding and border
  double padding[4];
  double border[4];
  double scroll_x, scroll_y;
  double scroll_max_x, scroll_max_y;
  char *text;                // owned run text (inline runs only): see text_in_arena
  kx_box_array *links;       // kx_link_range, or NULL
  kx_box_array *spans;       // kx_style_span; every inline run has one
  kx_box_array *atomics;     // kx_atomic_inline, or NULL
  kx_box_array *anchors;     // kx_inline_anchor of a run, or NULL
  kx_box_array *cols;        // kx_table_col, or NULL: a table's columns; for a row in a
                             // row group, one entry: the group's style and number
                             // (from 1, in table order)
  kx_box_media *media;       // owned, or NULL
  int32_t colspan;           // 1 unless set
  int32_t rowspan;           // 1 unless set
  uint32_t used_cols;        // multi-column count written by block layout
  // Layout's own bookkeeping: the number of the box's record in the memos
  // of the pass (box_memo), counted from 1; 0 for none.
  uint32_t memo_slot;
  // Vertical extent of the whole subtree in the coordinates the painter
  // walks the box in (document px before the scroll translation of any
  // scroll container holding it): the union of the border, padding and
  // content boxes of the box and its descendants, shifted by the box's own
  // translation. Boxes painted outside those rectangles are culled anyway
  // when their border box is far from the clip. A scroll container's
  // scrolled children lie inside its padding box. Written by
  // kx_box_compute_extents; meaningful only when subtree_bounded is 1.
  double subtree_top, subtree_bottom;
  kx_box *parent;
  kx_box *first_child, *last_child, *next_sibling;
  // Control records of a run's control spans
  kx_box_array *controls;    // kx_span_control, or NULL
};

// Frees a whole box tree: the box, its descendants, the atomic boxes of
// every run and everything they own (iterative; any depth). Records go back
// to their slabs; empty slabs beyond about KX_BOX_POOL_MAX records go back to
// the system. The caller must first withdraw
// the tree from every holder of pointers into it. NULL does nothing.
void kx_box_free(kx_box *box);
// Replaces the run's text by a copy of the `len` bytes at `text` and a NUL
// (NULL: no text), freeing the old text wherever it lives. The copy is cut
// from the tree's arena during a layout pass and from the heap otherwise.
// Borrows `text`. A NULL box does nothing.
void kx_box_set_text(kx_box *run, const char *text, size_t len);
// The same for one URL of the box's media record (made when needed):
// `which` is one kx_media_url bit, `url` a NUL-terminated string or NULL.
void kx_box_media_set_url(kx_box *box, uint32_t which, const char *url);
// Writes subtree_top, subtree_bottom and subtree_bounded of every box of
// the tree (atomic inline boxes' trees included, each in its own frame)
// from their current geometry, and layered_below. Layout calls it at the end of
// kx_layout_build; whoever moves boxes afterwards (other than by scroll
// offsets) calls it again. Borrows the tree; NULL does nothing.
void kx_box_compute_extents(kx_box *root);
// The control record of span `s` of `run`: NULL when the span has none
// (every kind but the control kinds) or its number is outside the run's
// array. Borrows both; the record lives as long as the run.
const kx_span_control *kx_span_control_of(const kx_box *run, const kx_style_span *s);

// ---------------------------------------------------------------------------
// Lengths
// ---------------------------------------------------------------------------

// Largest magnitude of any length layout produces, in px. Every resolved
// length is finite and within +-KX_LAYOUT_MAX_PX, so that it always fits
// Pango's 32-bit units of 1/1024 px.
#define KX_LAYOUT_MAX_PX 1000000.0

// Every public routine of layout that takes `env` reads the page's inputs
// (the viewport, the document whose web fonts the family lookups see) from
// that style record of the page (borrowed; NULL: the defaults).

// The first-line indent of a run laid out against percent_base px: the
// style's text-indent resolved, 0 for a NULL style.
double kx_text_indent_px(const kx_style_env *env, const kx_style *style, double percent_base);

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

// Static name of a box kind: "block", "inline", ... "video"; "?" above 8.
const char *kx_box_kind_name(uint32_t kind);
// Returns owned (g_string_free): the box dump of the tree, one line per box
// in pre-order through child links; empty for NULL.
GString *kx_box_dump(const kx_box *root);

// ---------------------------------------------------------------------------
// Pango text setup (pango_text.cpp)
// ---------------------------------------------------------------------------
//
// The routines with which layout, painting, selection and hit testing set up
// the Pango layout of an inline run, so that text is measured and drawn the
// same way. Lengths reach Pango in units of 1/1024 px, truncated toward zero
// and limited to +-KX_LAYOUT_MAX_PX; NaN counts as 0.

#include <pango/pangocairo.h>

// Sets the layout's font description from the style (NULL: sans-serif at
// 16 px): family, absolute size, weight rounded up to a multiple of 100,
// italic or oblique style, and 32 tab stops from tab-size. Borrows both.
void kx_paint_apply_inline_font(const kx_style_env *env, PangoLayout *layout,
                                const kx_style *style);
// Pango wrap mode for the style: 0 word, 1 char, 2 word-char (NULL: 0).
int kx_paint_wrap_mode_for(const kx_style *style);
// Adds "no hyphen insertion" and the language of the nearest lang attribute
// to `attrs` (when not NULL), and sets the base direction of the layout's
// context from the nearest dir attribute or the CSS direction (when a
// layout is given and a direction is decided). Any argument may be NULL.
void kx_paint_apply_i18n(const kx_style_env *env, PangoLayout *layout, PangoAttrList *attrs,
                         const kx_box *run);
// Adds one shape attribute per atomic inline box of the run: the box's
// margin box, placed against the baseline by its vertical-align.
void kx_inline_apply_atomic_shapes(PangoAttrList *attrs, const kx_box *run);
// Returns owned (g_object_unref): the layout of the run as painting and hit
// testing see it, made for `cr`; NULL when the run has no text.
PangoLayout *kx_paint_build_inline_layout(const kx_style_env *env, cairo_t *cr, const kx_box *run);
// Whether layout passes keep the layouts they shape for painting to draw
// (kx_paint_shaped_inline_layout) instead of shaping the text again; off
// by default. Process-wide, main thread only: a process that paints what
// it lays out (the window, picture dumps) turns it on. Kept layouts stay
// within half of the text cache's budget for them.
void kx_layout_set_keep_shaped(int keep);
// Returns owned (g_object_unref): that layout laid out, shared with every
// run painted on this thread with the same text, attributes, settings,
// fonts and font options (colours and decorations are not among them), so
// that their glyphs are shaped once. Read and draw it only: anything set on
// it would change it for the others. NULL when the run has no text.
PangoLayout *kx_paint_shaped_inline_layout(const kx_style_env *env, cairo_t *cr,
                                           const kx_box *run);
// Where the lines of a run's layout lie in the run. Pango stacks the lines
// of a layout by the boxes of their text (each piece of text in its own
// line height); a line whose strut (kx_layout's empty box of the run's
// font and line height) reaches above or below those boxes is as tall as
// it reaches, which moves its text and the lines below down. A run taller
// than its lines (a textarea's) centres them; a run holding fields or
// buttons keeps Pango's places.
struct kx_run_line {
  double shift;        // px added to the y Pango gives a point of this line
  double top, bottom;  // the line's box, px below the run's top
};
// Returns owned (g_free): one record per line of `layout` (the run's text
// as kx_paint_build_inline_layout sets it up, or painting's copy of it),
// their number in *count; NULL (and 0) for NULL arguments.
kx_run_line *kx_inline_run_lines(const kx_style_env *env, const kx_box *run, PangoLayout *layout,
                                 int *count);
// The shift of the line holding byte `index` of the layout's text (the
// last line's past the end); 0 without lines.
double kx_inline_line_shift(const kx_run_line *lines, int count, PangoLayout *layout, int index);
// 1 when every line has the same shift.
int kx_inline_lines_uniform(const kx_run_line *lines, int count);
// The top-left corner of the placeholder of the atomic box at byte
// `offset`, in Pango units in the layout: its x and the top of its box on
// its line (its margin box placed on the baseline; a box of vertical-align
// top or bottom against the top or the bottom of its line's box in
// `lines`, kx_inline_run_lines of the layout, less the line's shift, so
// that the shift added to it places it). Without `lines` (NULL) every box
// is where Pango put its shape. Returns 0 when no run of the layout holds
// the offset.
int kx_inline_placeholder_corner(PangoLayout *layout, size_t offset, const kx_run_line *lines,
                                 int count, int *x, int *y);
// The vertical offset in px of the layout's first line inside the run box
// (kx_inline_run_lines); 0 for NULL arguments.
double kx_paint_inline_y_offset_for_layout(const kx_box *run, PangoLayout *layout);
// Long runs are laid out a piece of whole lines at a time (see
// layout/text_pieces.cpp). The number of pieces of the run as laid out at
// its width, 0 when it is laid out whole (then the routines below find
// nothing and kx_paint_build_inline_layout gives its one layout).
int kx_inline_piece_count(const kx_box *run);
// Piece `index`: the bytes [from, to) of the run text on its lines, the top
// of its first line below the run's top and the height of its lines in px
// (as kx_inline_piece_lines places them), and the number of its lines. Returns 0 (nothing written) for
// a piece the run does not have. Any out argument may be NULL.
int kx_inline_piece_range(const kx_box *run, int index, size_t *from, size_t *to, double *y,
                          double *height, int *lines);
// The piece holding byte `offset`, or whose lines lie at `y` px below the
// run's top (its lines placed as kx_inline_piece_lines places them); -1
// when the run is laid out whole.
int kx_inline_piece_at_offset(const kx_box *run, size_t offset);
int kx_inline_piece_at_y(const kx_box *run, double y);
// The lines of piece `index` as kx_inline_run_lines gives a whole run's:
// the piece's own lines of `layout` (its layout from
// kx_paint_build_inline_piece), shifts from where that layout puts them,
// tops and bottoms below the run's top. Returns owned (g_free), the number
// in *count; NULL (and 0) when the run has no such piece.
kx_run_line *kx_inline_piece_lines(const kx_style_env *env, const kx_box *run, int index,
                                   PangoLayout *layout, int *count);
// The logical height in px of the whole text of a run laid out in pieces
// (as pango_layout_get_pixel_size gives it for one layout); -1 when the run
// is laid out whole.
int kx_inline_pieces_pixel_height(const kx_box *run);
// Returns owned (g_object_unref): the layout of piece `index` as painting
// sees it, made for `cr`, its text starting at the piece's first byte;
// NULL when the run has no such piece. Only its first `lines` lines (see
// kx_inline_piece_range) are the piece's: the text goes on past them, so
// that they are laid out as in the whole run, and the lines after them
// belong to the next piece.
PangoLayout *kx_paint_build_inline_piece(const kx_style_env *env, cairo_t *cr, const kx_box *run,
                                         int index);
// Frees a piece table (NULL does nothing).
void kx_run_pieces_free(struct kx_run_pieces *pieces);
// Maps a point (px, relative to the run box) to a byte offset of the run
// text on a character boundary. Returns 1 and writes *offset when the run
// has text and a layout could be built, else 0.
int kx_paint_inline_xy_to_byte(const kx_style_env *env, const kx_box *run, size_t *offset,
                               double x, double y);
// 1 when the font family is installed in the default font map (ASCII case
// does not matter) or the name is NULL or empty, else 0.
int kx_paint_font_available(const char *family, void *user_data);
// Installs kx_paint_font_available as the style engine's font-available
// callback; user_data is handed to it on every call.
void kx_paint_register_font_oracle(void *user_data);

// ---------------------------------------------------------------------------
// Layout entry and render pipeline
// ---------------------------------------------------------------------------

struct kx_anim;
struct kx_stylesheet;

// Lays out one document: counters, box-tree construction, block layout of
// the root at `width` CSS px, relative offsets, then the absolutely and
// fixed positioned elements. `styles` must be the style table computed for
// this document, with the page's style record `env` (borrowed; NULL: the
// defaults), which gives the viewport and the page's other inputs to every
// style call of the pass. Borrows every argument for the call. Returns owned (kx_box_free): the
// root box, or NULL when the document yields no box, for a NULL document,
// or when called while a pass is already running (passes do not nest).
kx_box *kx_layout_build(const kx_style_env *env, kx_node *document, GHashTable *styles,
                        kx_node *focus,
                        uint64_t caret_start, uint64_t caret_end, kx_image_cache *images,
                        const char *base_url, double width);

// Resolves a reference to a new absolute URL (g_free), or NULL.
typedef char *(*kx_render_resolve_fn)(const char *reference, void *user_data);
// Non-zero when a font may be fetched from the absolute URL.
typedef int (*kx_render_font_allowed_fn)(const char *url, void *user_data);
// Receive the results of a relayout (see kx_render_relayout for when they
// are called). Both borrow what they are given: the caller of
// kx_render_relayout owns the style table and the box tree.
typedef void (*kx_render_deliver_styles_fn)(GHashTable *styles, void *deliver_data);
typedef void (*kx_render_deliver_root_fn)(kx_box *root, void *deliver_data);

// One relayout request; every pointer but `styles` is borrowed for the call.
struct kx_render_input {
  kx_node *document;
  kx_stylesheet *const *sheets;  // author sheets in document order; NULL entries skipped
  // Parallel to sheets, or NULL: the shadow root each sheet is confined to
  // (NULL entries: the whole document), as kx_css_compute_scoped takes them.
  kx_node *const *sheet_scopes;
  uint32_t sheet_count;
  double viewport_width;         // CSS px
  double viewport_height;        // CSS px
  // kx_render_layout_width of this document and viewport_width when the
  // caller found it already (the page engine sets its page's viewport
  // with it before collecting the sheets), so the document is not searched
  // again; 0 or less: found here.
  double layout_width;
  double text_zoom;              // 0 or less means 1
  kx_image_cache *images;
  const char *base_url;
  kx_anim *anim;                 // or NULL
  kx_node *focus;                // or NULL
  // The page's style record: target fragment, preferences, defined custom
  // elements. NULL means the defaults. The relayout styles and lays out
  // with a copy of it whose viewport (widened by a meta viewport, see
  // kx_render_layout_width) and focus are the fields above; the record
  // itself is only read.
  const kx_style_env *style_env;
  // A style table already computed for this document, sheets and scopes
  // (kx_css_compute_scoped) with this style record, nothing focused, no
  // query containers and the viewport styles_w x styles_h, or NULL. Handed
  // over: the relayout owns it from the call on, whatever it returns. When
  // its own viewport (widened by a meta viewport) is that one and nothing
  // is focused, the table is the first pass's and is returned as the
  // relayout's; else it is freed and the styles are computed anew.
  GHashTable *styles;
  double styles_w, styles_h;
  uint64_t caret_start;
  uint64_t caret_end;
  kx_render_resolve_fn resolve_url;        // or NULL: kx_url_resolve against base_url
  kx_render_font_allowed_fn font_allowed;  // or NULL: every font allowed
  void *user_data;                         // handed to resolve_url and font_allowed
  // The receiver of the results (for example the page's script context):
  // each callback may be NULL; both get deliver_data.
  kx_render_deliver_styles_fn deliver_styles;
  kx_render_deliver_root_fn deliver_root;
  void *deliver_data;
};

// Styles and lays out a document: meta viewport width, styles, animations,
// web-font requests, text zoom, layout, and a second style and layout pass
// when @container rules meet query containers. Returns owned
// (g_hash_table_destroy): the style table, and stores the root box (owned,
// kx_box_free; NULL when the document yields no box) in *root.
//
// deliver_styles gets the style table once, before the call returns.
// deliver_root gets the root box (NULL when there is none) once, only after
// the call has returned: from a high-priority idle callback of the main loop
// or from kx_render_deliver, so a receiver that runs page code (which may
// ask for a new layout) never runs inside a pass. A root hand-over still
// pending for the same deliver_root and deliver_data is replaced by the new
// one, and a hand-over is dropped when its tree is freed first. A caller
// frees the pair only after withdrawing both from the receiver.
//
// A NULL root pointer does nothing and returns NULL; a NULL input stores
// NULL and returns NULL. A call made while a relayout is running (from a
// callback of the running one) starts no nested pass: it stores NULL and
// returns NULL.
GHashTable *kx_render_relayout(const kx_render_input *input, kx_box **root);
// The width a document is laid out at in a viewport `viewport_width` CSS px
// wide: its meta viewport width (320 to 4096 px) when that is wider, else
// the viewport's. The caller keeps it as the page's viewport (the page's
// style record), where scripts and painting read it. NULL document: the
// viewport's width.
double kx_render_layout_width(kx_node *document, double viewport_width);
// Runs the pending root hand-overs now (normally the main loop runs
// them right after kx_render_relayout returns). Does nothing while a
// relayout is running or when none is pending.
void kx_render_deliver(void);

// ---------------------------------------------------------------------------
// Box-tree queries (every query accepts NULL and borrows its arguments;
// returned boxes, ranges and strings belong to the tree)
//
// Points are document px. The hit tests, the link and form hit tests and
// the id lookups also reach the boxes inside atomic inline boxes
// (inline-blocks): those are laid out in a frame of their own, and a point
// is taken relative to the box's placeholder in its run. A box found that
// way has coordinates in that frame, not document coordinates.
// ---------------------------------------------------------------------------

// Appends every video box (pre-order, atomic boxes of runs included).
void kx_layout_collect_videos(kx_box *root, GPtrArray *out);
// Appends every image box and every box with a background-image URL (an
// image box with one is appended twice).
void kx_layout_collect_images(kx_box *root, GPtrArray *out);
// Largest margin-box right and bottom edges of the tree (0 when empty): the
// document's scrollable extent. The descendants of a box that clips its
// overflow (kx_box_clips_overflow) are left out, and so are fixed boxes
// with their subtrees (they belong to the viewport).
void kx_box_content_extent(const kx_box *root, double *right, double *bottom);
// 1 when the box clips its children to its padding box: a block, caption
// or cell (not the root, html or body) whose overflow on either axis is
// hidden, clip, auto or scroll, with a padding box of positive size on
// each axis or a width and height (or maximum) given by its style; and
// every textarea's own box, which keeps its wrapped text inside, and every
// frame's (kx_box_is_frame).
int kx_box_clips_overflow(const kx_box *box);
// 1 when the box is positioned fixed (it moves with the viewport).
int kx_box_is_fixed(const kx_box *box);
// 1 when the box is a frame's: the box of an iframe whose document is of
// another origin. It has the iframe's own size (its style's, else 300 x
// 150 px), never its document's; its only child, when the document is
// shown, is the root box of that document, laid out at the frame's width
// as a document of its own, clipped to the frame's padding box and
// scrolled by the frame's scroll offsets (the frame is a scroll container
// whose range is what the document holds beyond it). 0 for NULL.
int kx_box_is_frame(const kx_box *box);
// A box's border box in document px as kx_box_border_rect finds it.
struct kx_box_rect {
  double x, y, w, h;
  int32_t fixed;  // the box or a box around it is fixed: x and y are in the view's frame
};
enum kx_box_rect_mode : int32_t {
  KX_BOX_RECT_LAID_OUT = 0,  // where layout put it, scroll offsets of boxes around it aside
  KX_BOX_RECT_PAINTED = 1,   // where painting draws it: those scroll offsets taken off
};
// The border box of `box` of the tree `root`: its margin-box origin plus
// its margins, its content size plus paddings and borders. A box inside an
// atomic inline box (an inline-block, a replaced element), which is laid
// out in a frame of its own, is moved to where painting puts that frame,
// at its placeholder in the run. With KX_BOX_RECT_PAINTED the scroll
// offsets of the scroll containers around it are taken off as painting
// takes them. The view's own scroll offset is not: a caller wanting view
// coordinates takes it off all but fixed boxes, which painting draws in
// the view's frame. Returns 1 and fills *out, or 0 when the box is not
// in the tree of `root` (*out then holds its border box where layout put
// it). Borrows everything; `env` is the page's style record (may be NULL).
int kx_box_border_rect(const kx_style_env *env, kx_box *root, const kx_box *box,
                       kx_box_rect_mode mode, kx_box_rect *out);
// The first inline run (pre-order through child links, then the atomic
// boxes of each run) holding an anchor (kx_inline_anchor) of `element`, or
// NULL.
kx_box *kx_box_find_inline_run(kx_box *root, const kx_node *element);
// The line fragments of `element`, an element without a box of its own
// whose anchor the run `run` of the tree `root` holds: one rectangle per
// line its content reaches, as wide as its text there (0 wide at its place
// when it holds none), as tall as the ascent and descent of the font of
// `style` (the element's style; NULL: the run's) around the line's
// baseline, in document px placed as kx_box_border_rect places boxes in
// `mode`. Appends kx_box_rect records to `out`; returns how many (0 when
// the run holds no anchor of the element). Borrows everything.
int kx_inline_element_rects(const kx_style_env *env, kx_box *root, kx_box *run,
                            const kx_node *element, const kx_style *style, kx_box_rect_mode mode,
                            GArray *out);
// Find-in-page over the texts of inline runs: matches never overlap; the
// empty needle matches nothing; case folding is ASCII only.
uint32_t kx_box_count_matches(const kx_box *root, const char *needle, int case_sensitive);
kx_box *kx_box_first_match_below(kx_box *root, const char *needle, int case_sensitive, double y);
kx_box *kx_box_first_match_above(kx_box *root, const char *needle, int case_sensitive, double y);
// 1-based number of the run's first match among all matches, 0 when none.
uint32_t kx_box_match_ordinal(const kx_box *root, const char *needle, const kx_box *run,
                              int case_sensitive);
// Painting order. A stacking layer is the root of a tree of boxes (the
// document's root box, an atomic inline box's frame), a positioned box, or
// a box whose style makes it a group or a coordinate system of its own:
// opacity below 1, a blend mode, a mask image, a transform or a clip path.
// A layer paints its own box, then the layers it holds of a negative
// z-index, then the rest of its content, then the layers it holds of
// z-index 0 or none (positioned or not) in tree order, then those of a
// positive z-index. The layers a layer holds are those reached from it
// through boxes that are not layers; they paint clipped and scrolled by
// the boxes between, and the rest of the layer's content goes without
// them. Hit tests answer in the same order.
//
// 1 when the box is positioned: relative, absolute, fixed or sticky.
int kx_box_is_positioned(const kx_box *box);
// 1 when the box is a stacking layer by its place in the tree and its style,
// and for every frame's box (kx_box_is_frame), whose document's layers stay
// in it.
int kx_box_is_stacking_layer(const kx_box *box);
// The z-index of a positioned box as a whole number (truncated), 0 for
// auto and for boxes that are not positioned.
int32_t kx_box_stacking_z(const kx_box *box);
// Appends to `out` (kx_box pointers) the layers `layer` holds (the boxes
// below it that kx_box_is_stacking_layer names), sorted by z-index, then in
// tree order (of their elements; a box without one counts as its nearest
// ancestor's). `is_layer(box, data)` says which other boxes in between are
// layers of their own, not entered; NULL: none. Boxes whose layered_below
// is 0 are not entered. Only the layers that may paint between `top` and
// `bottom` are appended (coordinates of the layer's children, the layer's
// own scroll offset applied; -HUGE_VAL and HUGE_VAL for all): a box whose
// subtree extent (kx_box_compute_extents), moved by the scroll offsets of
// the clipping boxes between, lies wholly above or below, or whose
// clipping padding box does, is left out with what it holds. Borrows
// everything.
void kx_box_layer_held(const kx_box *layer, int (*is_layer)(const kx_box *, void *),
                       void *data, double top, double bottom, GPtrArray *out);
// Topmost box with a DOM node under the point (document px), or NULL.
kx_box *kx_box_hit_test(const kx_style_env *env, kx_box *root, double x, double y);
// The element under the point (document px) as the pointer and
// elementFromPoint see it: where kx_box_hit_test's walk meets an inline run
// whose text holds the point and a line fragment of one of its inline
// elements (kx_inline_element_rects: as wide as its text on a line, as tall
// as its font's ascent and descent around the line's baseline) holds it
// too, the innermost such element that is not hidden from the pointer,
// with the run as *box; otherwise the node of the box kx_box_hit_test
// answers, with that box. `styles` (node -> kx_style; may be NULL, then
// the run's style) gives the elements' fonts and pointer-events. *box may
// be NULL. Returns NULL (and *box NULL) when nothing is hit. Borrows
// everything.
kx_node *kx_box_hit_node(const kx_style_env *env, GHashTable *styles, kx_box *root, double x,
                         double y, kx_box **box);
// Innermost scroll container under the point that can scroll, or NULL.
kx_box *kx_box_hit_scrollable(kx_box *root, double x, double y);
// Innermost frame's box (kx_box_is_frame) whose padding box holds the
// point, or NULL.
kx_box *kx_box_hit_frame(kx_box *root, double x, double y);
// The button, input, select or textarea element under the point, or NULL.
kx_node *kx_box_hit_form_dom(const kx_style_env *env, kx_box *root, double x, double y);
// The link under the point, or NULL; its href.
const kx_link_range *kx_box_hit_link_range(const kx_style_env *env, kx_box *root, double x,
                                           double y);
const char *kx_box_hit_link(const kx_style_env *env, kx_box *root, double x, double y);
// First box (pre-order) whose element's id is `id`.
kx_box *kx_box_find_by_id(kx_box *root, const char *id);
// The box of the fragment target `name`: the first element (pre-order
// through child links, then the atomic boxes of each run; document order
// within a run) whose id is `name` or that is an `a` whose name attribute
// is `name`. An element with a box of its own gives that box; one inside a
// run (an `a name` or a `span id` in a paragraph) gives the run, whose first
// line fragment of the target kx_box_fragment_position finds. NULL when
// there is none. Borrowed.
kx_box *kx_box_find_by_id_or_name(kx_box *root, const char *name);
// Where a fragment `name` points (the target of kx_box_find_by_id_or_name):
// an element with a box gives the top-left corner of its border box; one
// without a box of its own (an `a` or `span` inside a run) gives the
// position of its first content in the run (its first line fragment), or of
// the point where that content would be when it is empty. Inside an atomic
// inline box the position is moved to where painting puts that box. Returns
// 1 and writes *x and *y (document px; either may be NULL), or 0 when no
// such element is laid out.
int kx_box_fragment_position(const kx_style_env *env, kx_box *root, const char *name, double *x,
                             double *y);
