// Private interface shared by the files of the layout engine: the box slabs,
// length resolution, the working state of a layout pass, box-tree
// construction, inline content collection, generated content and counters.
// Nothing outside layout/ includes this header (tests aside).
#pragma once

#include <math.h>

#include "layout/kx_layout.h"
#include "style/kx_style.h"

#include <string>
#include <unordered_map>
#include <vector>

// ---------------------------------------------------------------------------
// Box slabs (box.cpp)
// ---------------------------------------------------------------------------

// Returns owned (kx_box_free): a box of `kind`, every other field zero but
// colspan and rowspan 1. Taken from a slab of records (a freed record when
// one is at hand); main thread only. Never fails.
kx_box *box_new(uint32_t kind);

// What the box slabs hold, for tests.
struct box_slab_stats {
  uint32_t chunks;             // slabs held
  uint32_t empty_chunks;       // of those, slabs without a live record
  size_t live;                 // records handed out and not freed
  uint32_t records_per_chunk;  // records one slab holds
  uint32_t kept_chunks_max;    // empty slabs kept for reuse at most
};
box_slab_stats box_slab_stats_get(void);

// Links `child` as the last child of `parent`.
void box_append(kx_box *parent, kx_box *child);
// Frees href and target of a link range wherever they live; kx_box_free
// calls it for every link of a run.
void link_clear(void *range);
// Frees the run's text and stores `text` (taken) in its place, living where
// `in_arena` says (box_string_new).
void box_text_replace(kx_box *run, char *text, uint8_t in_arena);
// Stores copies of `href` and `target` (either may be NULL) in the link
// range, with where they live (box_string_new). Borrows both; the range's
// old strings are not freed.
void link_strings_set(kx_link_range *r, const char *href, const char *target);
// Returns owned (kx_box_array_free): an empty link-range array.
kx_box_array *link_array_new(void);
// Returns owned (kx_box_array_free): an empty style-span array.
kx_box_array *span_array_new(void);
// The media record of a box, created on first need.
kx_box_media *box_media(kx_box *box);
// Control records of runs
// Appends a copy of `c` to `controls` and returns the number a span stores
// in `ctrl` to refer to it (its index plus one).
uint32_t span_control_add(GArray *controls, const kx_span_control *c);
// The same for the control records of a run.
uint32_t run_control_add(kx_box *run, const kx_span_control *c);
// Appends the spans of `from` to those of `to`, their offsets moved on by
// `shift` bytes, with copies of their control records in `to`'s `controls`.
// Borrows `from`.
void run_append_spans(kx_box *to, const kx_box *from, size_t shift);

// ---------------------------------------------------------------------------
// Large mappings and the per-pass arena (arena.cpp)
// ---------------------------------------------------------------------------

// The size and alignment of the blocks box slabs and arenas are cut from.
#define LAYOUT_BLOCK_BYTES KX_BLOCK_BYTES

// Returns owned (layout_unmap_blocks): `bytes` rounded up to whole blocks of
// fresh zeroed memory, starting on a block boundary; with huge_pages 1 each
// block asks the kernel for a huge page. Never fails (out of memory ends the
// process).
void *layout_map_blocks(size_t bytes, int huge_pages);
// Unmaps what layout_map_blocks gave (the same byte count). NULL does nothing.
void layout_unmap_blocks(void *start, size_t bytes);
// Returns owned (layout_give_block): one block, kept from an earlier pass
// and holding what it held (*zeroed 0) or fresh and zeroed (*zeroed 1); see
// kx_take_block. Never fails (out of memory ends the process).
void *layout_take_block(int huge_pages, int *zeroed);
// Gives back a block of LAYOUT_BLOCK_BYTES from layout_take_block or
// layout_map_blocks, kept for the next pass or unmapped (kx_give_block).
void layout_give_block(void *start);

// A bump allocator over 2 MiB blocks for records that live as long as one
// layout pass (or less): the memos of the pass. Records may be given back
// one by one (they go to a free list of their size and are handed out
// again); everything goes back at once with layout_arena_reset or
// layout_arena_free. Emptied blocks are kept process-wide, a few at most,
// for the next arena, so a relayout writes into pages already touched.
// Requests larger than half a megabyte get a mapping of their own. Main
// thread only. Under AddressSanitizer a record is addressable only while
// handed out.
struct layout_arena;
// Returns owned (layout_arena_free): an empty arena; no block is mapped
// before the first request.
layout_arena *layout_arena_new(void);
// The same for an arena whose every block, the first too, asks for a huge
// page: for callers that fill a first block of their own before using it.
layout_arena *layout_arena_new_huge(void);
// `size` bytes (0 counts as 1) aligned to `align` (a power of two up to
// 4096; at least 16 is always given), valid until given back, reset or
// freed. Contents are undefined. NULL for a NULL arena, a bad alignment or
// an absurd size (above 1 TiB).
void *layout_arena_alloc(layout_arena *a, size_t size, size_t align);
// layout_arena_alloc for callers that cannot take a refusal: a refusal ends
// the process.
void *layout_arena_alloc_or_die(layout_arena *a, size_t size, size_t align);
// Gives back a record of `size` bytes (the size it was asked with). NULL
// does nothing.
void layout_arena_give_back(layout_arena *a, void *p, size_t size);
// Forgets every record; the arena keeps its first block for reuse.
void layout_arena_reset(layout_arena *a);
// Frees the arena and everything allocated from it. NULL does nothing.
void layout_arena_free(layout_arena *a);

// What an arena and the kept blocks hold, for tests.
struct layout_arena_stats {
  size_t used;               // bytes handed out and not given back (16-byte steps)
  uint32_t blocks;           // shared blocks of the arena
  uint32_t huge_blocks;      // mappings of single large requests
  uint32_t kept_blocks;      // emptied blocks kept process-wide
  uint32_t kept_blocks_max;
  uint32_t mapped_blocks;    // mappings held by all arenas and the kept list
};
layout_arena_stats layout_arena_stats_get(const layout_arena *a);

// The arena of the tree a pass builds (box_array.cpp): kx_layout_build opens
// it before construction and closes it when the pass ends; every box array
// made in between is cut from it. Nothing happens when one is already open
// (begin) or none is (end).
void layout_tree_arena_begin(void);
void layout_tree_arena_end(void);
// The stats of the arena `arr` was cut from (those of no arena for a heap
// array or NULL), for tests.
layout_arena_stats layout_tree_arena_stats(const kx_box_array *arr);
// Strings of a box. Returns owned (box_string_free with *in_arena): a copy
// of the `n` bytes at `s` and a NUL, cut from the arena of the tree being
// built while a pass runs (*in_arena 1), from the heap otherwise
// (*in_arena 0). Borrows `s`.
char *box_string_new(const char *s, size_t n, uint8_t *in_arena);
// The same for a NUL-terminated string; NULL (and *in_arena 0) for NULL.
char *box_string_dup(const char *s, uint8_t *in_arena);
// The same for `a` followed by `b` (NULL counts as empty).
char *box_string_join(const char *a, const char *b, uint8_t *in_arena);
// Frees a box string that lives where `in_arena` says. NULL does nothing.
void box_string_free(char *s, int in_arena);

// A standard-library allocator over an arena, for the node containers of a
// pass's memos: nodes given back are handed out again. Every container that
// uses it must be destroyed before its arena is freed.
template <typename T>
struct arena_allocator {
  typedef T value_type;
  layout_arena *arena;
  explicit arena_allocator(layout_arena *a) : arena(a) {}
  template <typename U>
  arena_allocator(const arena_allocator<U> &o) : arena(o.arena) {}
  T *allocate(size_t n) {
    return (T *)layout_arena_alloc_or_die(arena, n * sizeof(T), alignof(T));
  }
  void deallocate(T *p, size_t n) { layout_arena_give_back(arena, p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const arena_allocator<U> &o) const { return arena == o.arena; }
  template <typename U>
  bool operator!=(const arena_allocator<U> &o) const { return arena != o.arena; }
};

// ---------------------------------------------------------------------------
// Lengths and box edges (length.cpp)
// ---------------------------------------------------------------------------

struct layout_pass;  // the working state of a layout pass, below

// A finite px value: NaN gives `fallback` (0 when that is not finite too),
// infinities and larger magnitudes are limited to +-KX_LAYOUT_MAX_PX.
double layout_clamp_px(double px, double fallback);
// The value (a slot of a kx_style) in px: lengths by unit, mixes as
// percent of percent_base plus px; NULL and other kinds give fallback.
// Always finite and within +-KX_LAYOUT_MAX_PX (see layout_clamp_px).
double length_resolve(layout_pass *pass, const kx_css_value *value, double percent_base,
                      double fallback);
// Fills the three edge quadruples (top, right, bottom, left) from the style;
// a NULL style gives zeros.
void edges_from_style(layout_pass *pass, const kx_style *style, double margins[4],
                      double paddings[4], double borders[4], double percent_base);
// The left and right (hsum) or top and bottom (vsum) entries of an edge
// quadruple added, and those of a box's padding and border together.
static inline double hsum(const double e[4]) { return e[KX_EDGE_RIGHT] + e[KX_EDGE_LEFT]; }
static inline double vsum(const double e[4]) { return e[KX_EDGE_TOP] + e[KX_EDGE_BOTTOM]; }
static inline double hframe(const kx_box *b) { return hsum(b->padding) + hsum(b->border); }
static inline double vframe(const kx_box *b) { return vsum(b->padding) + vsum(b->border); }
// A height-like value of a box in px; percentages refer to the containing
// block's definite height (the viewport for html and body), else fallback.
double resolve_used_height(layout_pass *pass, const kx_box *box, const kx_css_value *value,
                           double percent_base, double fallback);
// The height percentage heights of the box refer to, or -1 when none.
double containing_block_definite_height(layout_pass *pass, const kx_box *box);
// Moves a box and its child chain (not the atomic boxes of runs).
void shift_box_tree(kx_box *box, double dx, double dy);
// kx_text_indent_px within a pass.
double text_indent_px(layout_pass *pass, const kx_style *style, double percent_base);
// The first box (pre-order, then atomic boxes) made for `node`, or NULL.
kx_box *find_box_by_dom(kx_box *box, const kx_node *node);

// ---------------------------------------------------------------------------
// Working state of a layout pass
// ---------------------------------------------------------------------------

// One positioned element set aside during construction, or a positioned
// ::before or ::after of `element` when `pseudo` is set.
struct deferred_positioned {
  kx_node *element;
  int32_t fixed;          // position is exactly "fixed"
  const kx_style *pseudo;  // the pseudo-element's style (borrowed), or NULL
};

// The parts of a pass record that belong to one file each, made by that
// file's pass begin (or on first use) and freed by its pass end.
struct intrinsic_pass_state;  // intrinsic.cpp: measure memo, image presets
struct text_memo_state;       // text_memo.cpp: run records, kept lines and results
struct box_memo_table;        // text_memo.cpp: the boxes' records of the memos
struct node_style_index;      // build.cpp: the styles of the nodes met, by number
struct item_memo_state;       // item_memo.cpp: item records, start states, scratch
struct grid_pass_state;       // grid.cpp: track lines of the grids, subgrid hand-over
struct abs_pass_state;        // position.cpp: static-position summaries
struct replaced_pass_state;   // replaced.cpp: svg definitions, inline svg keys in use
struct i18n_pass_state;       // pango_text.cpp: nearest lang and dir of elements met
struct ws_pass_state;         // inline.cpp: white-space mode of elements met
struct flow_floats;           // block.cpp: the float list of the block flow being laid out

// Everything one layout pass reads besides the document and its styles, and
// everything it learns while it runs. kx_layout_build makes one on its
// stack and hands it down as the first argument of every builder, layout
// routine, measure and memo that reads the page or keeps pass state, and
// frees its parts before returning; nothing of a page is reached through a
// variable that outlives the call, so pages laid out one after another on
// the thread see only their own inputs and two records can be in use at
// once (kx_layout_build itself still refuses to start inside a pass). A public
// entry that works outside a pass (hit tests, text measured for painting)
// is given the page's style record and makes an empty record with
// layout_pass_outside: construction then records no deferred elements,
// keeps no block-media memo, peeks no images and resolves every counter()
// to 0, and the memos keep nothing.
//
// The page's style record (env) is the one every style call of the pass is
// given: family lookups for web fonts, the media and sizes of picture
// sources, column counts.
struct layout_pass {
  // Inputs of the page (borrowed or copied)
  const kx_style_env *env;        // the page's style record (borrowed; NULL: the defaults)
  double viewport_w, viewport_h;  // CSS px, from the page's style record
  kx_image_cache *images;         // or NULL
  const char *base_url;           // or NULL
  kx_node *focus;                 // focused element, or NULL
  int32_t focus_is_editing_host;  // focus is an editable element other than input/textarea
  uint64_t caret_start;           // byte offsets of the focused control's selection
  uint64_t caret_end;
  // Construction
  GArray *deferred;               // deferred_positioned, or NULL
  GHashTable *deferred_nodes;     // the elements of `deferred`: each is queued once
  int32_t building_deferred;      // build the next positioned element anyway
  int32_t depth;                  // recursion depth of construction (KX_LAYOUT_MAX_DEPTH)
  GHashTable *block_media_memo;   // element -> 1 (no block media) or 2 (has)
  GHashTable *counter_snapshots;  // element -> snapshot (counter_snapshot_new)
  node_style_index *node_styles;  // the answers of style_of kept for the pass (owned), or NULL
  kx_marker_ordinals *markers;    // list ordinals of the pass (owned), or NULL
  int32_t whole;                  // a pass of kx_layout_build (the tree and styles hold still)
  int32_t any_relative;           // a style of the table is relatively positioned
  uint32_t node_order_pass;       // serial of this pass's numbering (layout_number_nodes), or 0
  GArray *node_order_end;         // uint32_t per number: number of the last descendant
  // Layout
  int32_t container_seen;         // a query container was laid out
  // Query-container size for the box being laid out (its nearest query
  // container's content box), CSS px, 0 for none.
  double container_w, container_h;
  flow_floats *flow;              // the block flow being laid out, or NULL
  int32_t flow_empty;             // the last block flow ended held no in-flow content
  // Content heights of the stretched flex and grid items being laid out
  // again (layout_item_stretched), by box.
  std::unordered_map<const kx_box *, double> imposed_heights;
  // The absolutely positioned box being sized and the width of its
  // containing block, which its percentages refer to whatever width its
  // insets leave it (NULL when none is being sized).
  const kx_box *abs_sized;
  double abs_percent_base;
  // Memos and hand-overs (owned; see the struct list above)
  layout_arena *arena;            // records of the memos (pass_arena), or NULL
  intrinsic_pass_state *intrinsic;
  text_memo_state *text;
  box_memo_table *box_memos;      // the boxes' records of the memos (in `text`), or NULL
  item_memo_state *items;
  grid_pass_state *grids;
  abs_pass_state *abs;
  replaced_pass_state *replaced;
  i18n_pass_state *i18n;
  ws_pass_state *ws;
  // Frames of another origin (frame.cpp)
  GPtrArray *frames;              // their boxes built in this pass (borrowed), or NULL
  int32_t frame_depth;            // frames around the document this pass lays out
};
// The pass's arena, made on first use; layout_pass_free_parts frees it after
// the memos whose records it holds.
layout_arena *pass_arena(layout_pass *pass);
// Fills `pass` (value-initialised) as the record of work outside a pass:
// the page's style record `env` (NULL: the defaults) and its viewport,
// nothing else. The
// caller frees its parts with layout_pass_free_parts when done.
void layout_pass_outside(const kx_style_env *env, layout_pass *pass);

// One budget for every recursion of construction: build_block, the element
// levels of inline collection and display-contents splicing all count
// against it (the pass's depth), so that nested inline blocks cannot
// multiply their limits.
// It reaches below every node of a parsed tree (KX_TREE_MAX_DEPTH), with
// room for generated content and the levels a table adds.
enum { KX_LAYOUT_MAX_DEPTH = KX_TREE_MAX_DEPTH + 8 };

// ---------------------------------------------------------------------------
// Box-tree construction (build.cpp)
// ---------------------------------------------------------------------------

// Returns owned: the box tree of the node, or NULL when it makes no box of
// its own. `styles` is the style table (element -> kx_style), may be NULL.
kx_box *build_block(layout_pass *pass, kx_node *node, GHashTable *styles);
kx_box *append_display_contents_children(layout_pass *pass, kx_box *parent, kx_node *element,
                                         GHashTable *styles, int blockify, kx_box **pending_prefix);
kx_box *build_form_control_block(layout_pass *pass, kx_node *element, const kx_style *style,
                                 GHashTable *styles);
kx_node *layout_slot_host(kx_node *slot);
kx_node *layout_shadow_root(kx_node *host);

// OPTIMIZATION: construction and table set-up ask for the style of a node
// many times (a generated page's elements about fifteen times each), and
// every answer from the style table is a hash lookup in a table of the
// whole document, whose arrays a large page's lookups miss in the cache.
// While a pass of kx_layout_build runs, the index answers instead: one walk
// over the table's entries (in the table's order, reading its arrays
// forwards) stamps every key with a number (kx_node.order under a
// numbering serial of the index) and keeps its style under that number; a
// node without the stamp is no key of the table, so its answer is NULL.
// The tree and the table hold still during the pass, so every answer is
// the table's. The index stops before the pass numbers the nodes in tree
// order for its positioned elements (which stamps them anew); questions
// about other tables, outside a pass or after that stop go to the table.
// Beside each style the index keeps the node's block-media memo of
// contains_block_media, in place of a table of its own.
struct node_style_index {
  GHashTable *styles;          // the table of the pass
  uint32_t serial;             // the numbering's serial (layout_next_numbering)
  uint32_t count;              // keys numbered
  const kx_style **style;      // by number (owned, g_free)
  uint8_t *media;              // by number (owned): 0 not known, 1 no block media, 2 some
};
// The index of the running pass, or NULL (build.cpp). Process-wide, and safe
// with several pages: one pass runs at a time (g_pass_running), and
// style_of uses the index only for the styles table it was built from.
extern node_style_index *g_node_styles;
const kx_style *style_of_slow(GHashTable *styles, const kx_node *node);
// The computed style of an element (borrowed), or NULL.
inline const kx_style *style_of(GHashTable *styles, const kx_node *node) {
  const node_style_index *ix = g_node_styles;
  if (ix && node && ix->styles == styles)
    return node->order_pass == ix->serial ? ix->style[node->order] : NULL;
  return style_of_slow(styles, node);
}
// Starts and stops the pass's index of the answers of style_of for
// `styles` (NULL: none), whose keys must be live nodes (the pipeline's
// animation feed reads them too). kx_layout_build starts it once the pass
// record is set up and stops it before anything may change the tree or the
// table, or number the nodes in tree order (layout_number_nodes).
void node_styles_begin(layout_pass *pass, GHashTable *styles);
void node_styles_end(layout_pass *pass);
// The slot of property `prop`, or NULL for a NULL style.
const kx_css_value *style_value(const kx_style *style, int32_t prop);

int style_is_absolute_or_fixed(const kx_style *style);
// 1 when float is "left" or "right" and the element is not absolutely or
// fixed positioned: it is blockified, never inline content.
int style_is_floated(const kx_style *style);
int style_is_block_level(const kx_css_value *display);
int style_is_block(const kx_style *style);
int style_is_flex_container(const kx_style *style);
int style_is_grid_container(const kx_style *style);
// Elements are classified by tag id. A foreign (SVG or MathML) element
// counts by its name, so an SVG `a` is still a link and an SVG `title` or
// `style` still renders nothing: the tag id `node` is classified by, or
// KX_TAG_UNKNOWN for NULL, a non-element or a name without an id.
uint32_t node_tag(const kx_node *node);
// 1 when `node` is an element whose node_tag is `tag`, else 0.
int node_is_tag(const kx_node *node, uint32_t tag);
// 1 when `tag` is one of `tags` (a list ended by KX_TAG_UNKNOWN), else 0;
// KX_TAG_UNKNOWN itself is in no list.
int tag_in(uint32_t tag, const uint32_t *tags);
int is_replaced_block_tag(uint32_t tag);
int tag_is_non_rendering(uint32_t tag);
// 1 when `node` is an `a` element, its name compared in any case (an
// element made as "A" has no tag id but is still an anchor), else 0.
int node_is_anchor(const kx_node *node);
int is_inline_level_replaced(const kx_node *node, GHashTable *styles);
int is_inline_dom(layout_pass *pass, const kx_node *node, GHashTable *styles);
int contains_block_media(layout_pass *pass, const kx_node *node, GHashTable *styles);
int contains_block_media_depth(const kx_node *node, GHashTable *styles, int depth);

// ---------------------------------------------------------------------------
// Inline content collection (inline.cpp)
// ---------------------------------------------------------------------------

enum {
  FLAG_BOLD = 0,
  FLAG_ITALIC,
  FLAG_MONO,
  FLAG_UNDERLINE,
  FLAG_OVERLINE,
  FLAG_STRIKE,
  FLAG_COUNT,
};

// How the spaces and line feeds of collected text collapse, by the
// white-space of the element the text is in.
enum ws_mode : int32_t {
  WS_COLLAPSE = 0,
  WS_PRE_LINE = 1,
  WS_PRESERVE = 2,
};

// Where the white-space mode of the collected text changes: the raw text
// from `offset` on, up to the next mark, is in `mode` (ws_mode).
struct ws_mark {
  size_t offset;
  int32_t mode;
};

// Collection state of one run; offsets address the raw text.
struct collect_state {
  GHashTable *styles;
  const char *link_href;     // current link, borrowed
  const char *link_target;
  kx_node *link_anchor;
  GString *raw;
  GArray *links;             // kx_link_range
  GArray *spans;             // kx_style_span
  GArray *atomics;           // kx_atomic_inline
  GArray *anchors;           // kx_inline_anchor
  GPtrArray *floats;         // kx_box *, floats met inside inline elements
  int32_t flag_depth[FLAG_COUNT];
  size_t flag_start[FLAG_COUNT];
  int32_t quote_depth;
  const char *transform;     // "uppercase", "lowercase", "capitalize" or NULL
  // Control records of the control spans
  GArray *controls;          // kx_span_control
  // The element whose own box the run fills (see build_inline_run_of_self),
  // or NULL: it is content here, never set aside or floated again.
  const kx_node *self;
  // White-space mode of the text being collected (ws_mode), and the marks
  // where it changes; empty while the whole run is in the mode it began
  // with.
  int32_t ws;
  GArray *ws_marks;          // ws_mark
  // Whether the text being collected may not break into lines (nowrap,
  // pre), and whether the run's lines may (then the stretches that may not
  // get KX_SPAN_NOWRAP spans, the open one starting at nowrap_start).
  int32_t nowrap;
  int32_t run_wraps;
  size_t nowrap_start;
};

// Returns owned: the inline run of the siblings from `first` up to (not
// including) `end` (NULL: to the last sibling). Its text may be empty;
// callers free such runs. Floats met inside the run's inline elements are
// built as boxes of their own and held as the run's children until
// inline_run_hoist_floats hands them on.
kx_box *build_inline_run(layout_pass *pass, kx_node *first, kx_node *end, GHashTable *styles);
// Moves the floats a run holds (see build_inline_run) to the end of
// `parent`'s children, in document order; append the run after them, so
// that they are placed at the top of the run and its text flows beside
// them. NULL arguments do nothing.
void inline_run_hoist_floats(kx_box *parent, kx_box *run);
// Returns owned: the run of `element` alone for the box the element has
// itself (a form control positioned, floated or displayed as a block, a
// flex or grid item wrapped around its run): the element is collected as
// the run's content although its style positions or floats it.
kx_box *build_inline_run_of_self(layout_pass *pass, kx_node *element, GHashTable *styles);
void collect_walk(layout_pass *pass, kx_node *node, collect_state *state, int depth);
// Puts `prefix` in front of `run` and returns the run (the prefix is freed);
// a NULL run gives the prefix.
kx_box *inline_merge_prefix(kx_box *prefix, kx_box *run);
int is_atomic_inline(const kx_node *element, GHashTable *styles);
int style_has_atomic_inline_box(const kx_style *style);
int button_has_replaced_child(const kx_node *element);
void emit_font_size_attr(GArray *spans, size_t start, size_t end, double px);
void emit_font_family_attr(GArray *spans, size_t start, size_t end, const char *family);
// Appends a span of `kind` over [start, end) when it is not empty.
void emit_span(GArray *spans, int32_t kind, size_t start, size_t end);
int tag_is_bold(uint32_t tag);
int tag_is_italic(uint32_t tag);
int tag_is_monospace(uint32_t tag);
int tag_is_underline(uint32_t tag);
int tag_is_strike(uint32_t tag);

// ---------------------------------------------------------------------------
// Generated content and counters (counters.cpp)
// ---------------------------------------------------------------------------

// A counter table: owned name -> int64_t value (stored in an owned cell).
// Arithmetic saturates at the ends of the 64-bit range.
GHashTable *counter_table_new(void);
void counter_walk(kx_node *node, GHashTable *styles, GHashTable *counters,
                  GHashTable *snapshots, int depth);
// 1 when the element's ::before or ::after content reads a counter: only
// then does counter_walk keep a snapshot, so a page without such an
// element needs no walk (list ordinals are counted apart, by the markers).
int counter_walk_needed(const kx_style *style);
void counter_apply_decl(GHashTable *counters, const char *text, int increment);
// Frees one snapshot (a counter table); the destroy function of the
// snapshot table's values.
void counter_snapshot_destroy(void *snapshot);
// The value of a counter in a table; 0 when absent.
int64_t counter_value(GHashTable *counters, const char *name);
// Returns owned (g_free): the generated text of a content value, or NULL.
char *resolve_pseudo_content(layout_pass *pass, const char *text, kx_node *element);
// Returns owned: the inline run of a ::before or ::after sub-style, or NULL.
kx_box *build_pseudo_inline_for(layout_pass *pass, const kx_style *pseudo, kx_node *element);
// Returns owned: the box of a ::before or ::after sub-style, or NULL when it
// generates nothing: its inline run when its display is inline; for a
// block-level display or a float, a block box with the sub-style holding
// that run; for inline-block, inline-flex, inline-grid and inline-table, a
// run holding such a block as its one atomic box.
kx_box *build_pseudo_box_for(layout_pass *pass, const kx_style *pseudo, kx_node *element);

// An image that generated content shows: the byte offset of its U+FFFC
// placeholder in the generated text, and its URL as written (owned).
struct generated_image {
  size_t offset;
  char *url;
};
// Returns owned (g_free): the text a ::before or ::after sub-style
// generates (quote keywords mapped to quotation marks), or NULL when it
// generates nothing. Each url() of the content is a placeholder in the text
// and an entry appended to `images` (generated_image, whose URLs the caller
// frees); with NULL `images` it is left out.
char *pseudo_content_text(layout_pass *pass, const kx_style *pseudo, kx_node *element,
                          GArray *images);
// 1 when the sub-style's content may name an image (a url() call), else 0.
int pseudo_content_may_show_image(const kx_style *pseudo);

// ---------------------------------------------------------------------------
// Replaced elements (replaced.cpp)
// ---------------------------------------------------------------------------

// Cache keys of inline svg pictures: the prefix, a SHA-256 of the
// standalone SVG text and its length in bytes.
#define KX_INLINE_SVG_KEY_PREFIX "kx-inline-svg:"
// Inline svg entries a cache keeps beyond those of the running pass.
enum { KX_INLINE_SVG_MAX = 256 };

// The leading number of an attribute text (after ASCII whitespace), read
// independently of the locale; fallback when there is none.
double replaced_leading_number(const char *text, double fallback);
// Returns owned (g_free): the URL a srcset text chooses for the slot width
// of `sizes` (its media conditions and viewport units against the page's
// record `env`), or NULL. Either text may be NULL.
char *first_url_from_srcset_sized(const kx_style_env *env, const char *srcset, const char *sizes);
// Returns owned (g_free): the URL an img element shows for the page's
// record `env`, or NULL.
char *pick_img_url(const kx_style_env *env, const kx_node *element);
// Returns owned: the image box of an img or picture; the caller sets its
// style. Its media record holds the chosen URL and, with the pass's image
// cache, the entry already loaded for it.
kx_box *build_image_box(layout_pass *pass, kx_node *element);
// Returns owned: the video box of a video or audio element (caller sets the
// style).
kx_box *build_video_box(kx_node *element);
kx_box *build_audio_box(kx_node *element);
// Returns owned: the image box of an inline svg element with its style; with
// the pass's image cache its picture is decoded once and kept under its key.
kx_box *build_inline_svg_box(layout_pass *pass, kx_node *element, const kx_style *style);
// Returns owned: the image box of an image that generated content shows:
// no element, no style, sized by the picture once the pass's image cache
// holds it loaded (0 by 0 until then, and for good when it cannot load).
kx_box *build_content_image_box(layout_pass *pass, const char *url);
// Records the box's background image (or mask image) URL and cache entry.
void collect_box_bg_image(layout_pass *pass, kx_box *box, const kx_style *style);
// Returns owned (g_free): the element's markup as a standalone SVG document
// (namespaces declared, the document's reusable definitions copied into a
// defs element), or NULL.
char *kx_svg_outer_with_defs(layout_pass *pass, const kx_node *svg);
// Appends the outer markup of every definition element with an id not yet
// in `seen` (owned id strings) found under the node, KX_LAYOUT_MAX_DEPTH levels at most.
void kx_collect_svg_defs(const kx_node *node, GString *out, GHashTable *seen, int depth);
// Returns owned (g_free): the cache key of a standalone SVG text.
char *inline_svg_key(const char *text, size_t length);
// Starts a layout pass for the inline svg entries: keys used from now on are
// protected from trimming until the next pass begins. The layout entry
// calls it before construction.
void replaced_pass_begin(layout_pass *pass);
// Frees what replaced_pass_begin and the pass made.
void replaced_pass_end(layout_pass *pass);

// ---------------------------------------------------------------------------
// Tables (table_build.cpp, table_layout.cpp)
// ---------------------------------------------------------------------------

// Most columns a table lays out (sums of colspans beyond it are cut), and
// the ranges of colspan/rowspan and of col spans.
enum { KX_TABLE_MAX_COLUMNS = 1000, KX_TABLE_MAX_CELL_SPAN = 100, KX_TABLE_MAX_COL_SPAN = 1000 };

// 1 when the element is built by the table builder: named "table", or
// display table or inline-table.
int is_table_box(const kx_node *element, GHashTable *styles);
// 1 when the display keyword is "table" or "inline-table" (0 for NULL).
int style_display_is_table(const kx_style *style);
// Returns owned: the table box with its captions, column entries, rows and
// cells (never NULL).
kx_box *build_table(layout_pass *pass, kx_node *element, GHashTable *styles);
// Appends the row elements found under `node` to `rows` (kx_node *),
// without entering rows, nested tables and captions; KX_LAYOUT_MAX_DEPTH levels at most.
void collect_rows_recurse(kx_node *node, GHashTable *styles, GPtrArray *rows, int depth);
// 1 when the element is a row group, a row or a cell (by display) that is
// neither floated nor absolutely or fixed positioned: outside a table it
// is wrapped in an anonymous table.
int is_table_internal(const kx_node *node, GHashTable *styles);
// The end of the run of table-internal siblings starting at `first`: the
// first following sibling that is not table-internal, not ignorable
// (white space, comments, display none) between two of them.
kx_node *table_internal_run_end(kx_node *first, GHashTable *styles);
// Returns owned: an anonymous table (no node, no style) holding the rows
// and cells that the siblings [first, end) make (never NULL).
kx_box *build_anonymous_table(layout_pass *pass, kx_node *first, kx_node *end, GHashTable *styles);
// Lays out a table box placed at its x and y against the available width.
void layout_table(layout_pass *pass, kx_box *table, const kx_style *containing_style,
                  double available_width);
// Places the captions of one side (0 top, 1 bottom) from *cursor down at x
// with the width; moves *cursor below them.
void layout_table_captions(layout_pass *pass, kx_box *table, int side, const kx_style *style,
                           double *cursor, double x, double width);
// The collapsing border model: on the placement grid of the table's cells,
// each edge's border is the widest of the borders meeting there (the
// table's own on the outer edges; a hidden one suppresses the edge), and
// each cell's border widths become half of its edges' borders, the table's
// half of the widest border along each outer edge. Memory follows the cells
// and their row spans, not columns times rows.
void table_collapse_borders(kx_box *table, int32_t columns);
// The min-content (`max_content` 0) or max-content width of a table box as
// a content width to which the edges of its style are added: its columns'
// widest cells with their paddings and borders (halves of the collapsed
// borders in that model) and the border spacing; a given width when that
// is wider than the minimum.
double table_intrinsic_width(layout_pass *pass, kx_box *table, const kx_style *ts, int max_content);

// ---------------------------------------------------------------------------
// Form controls in inline runs (form_controls.cpp)
// ---------------------------------------------------------------------------

// A meter's numbers from its attributes; state 0 (optimum region), 1 or 2.
struct meter_state {
  double min, max, value, low, high, optimum;
  double fraction;  // 0..1
  int32_t state;
};
// A progress bar's numbers; fraction -1 when indeterminate (no value).
struct progress_state {
  int32_t determinate;
  double max, value;
  double fraction;
};

// Writes a form control (progress, meter, input, button, select, textarea)
// into the run as text under its control span.
void collect_form_control(layout_pass *pass, kx_node *element, collect_state *state, int depth);
// Writes a text node whose parent is a contenteditable host: line feeds as
// U+2028, carriage returns dropped, no text-transform; the focused host's
// first text child gets its caret and selection spans.
void collect_editable_text(layout_pass *pass, kx_node *text, collect_state *state);
// Appends one control span of `kind` over [start, end) with the control's
// size, look and background image; nothing when start is not below end.
void emit_form_attr_sized(layout_pass *pass, collect_state *st, int32_t kind, size_t start,
                          size_t end, kx_node *element);
// A textarea's own box (every textarea gets one, holding the run of its
// text): 1 when `box` is one. Its content size, when the style gives none,
// comes from its cols and rows (textarea_box_size); its text wraps at that
// width and is clipped to it, and without paddings and borders of its own
// the box keeps TEXTAREA_INSET px around the text inside its frame.
int box_is_textarea(const kx_box *box);
void textarea_box_size(const kx_box *box, double *width, double *height);

// ---------------------------------------------------------------------------
// Frames of another origin (frame.cpp)
// ---------------------------------------------------------------------------

// 1 when `box` (not NULL) is the box of an iframe holding a document of
// another origin: a block of fixed size (frame_box_size when its style
// gives none), measured as such, never by its content, which is laid out
// as a document of its own once the page is and hung below it.
int box_is_frame(const kx_box *box);
void frame_box_size(const kx_box *box, double *width, double *height);
// The frame root below the iframe (the root element of its document), or
// NULL.
kx_node *frame_document_root(const kx_node *iframe);
// Returns owned: the box of such an iframe, without children, noted in the
// pass's frames to be laid out at the end of the pass.
kx_box *build_frame_box(layout_pass *pass, kx_node *iframe, const kx_style *style);
// Returns owned: the root box of a frame's document (as build_document
// makes the page's, with no node), for the frame root `root`.
kx_box *build_frame_document(layout_pass *pass, kx_node *root, GHashTable *styles);
// Hangs the frame's laid-out document `root` (taken; laid out from 0, 0)
// below the frame box at its content box, makes every URL of its boxes
// absolute against the frame's document `url` (NULL: left alone), and
// sets the frame box's scroll range to what the document holds beyond it.
void frame_hang_document(kx_box *frame, kx_box *root, const char *url);
enum { TEXTAREA_INSET = 2 };
// Appends the size, family, colour, italic and weight spans of a control's
// text (the placeholder's look when it is shown, grey when disabled).
void emit_control_text_style(GArray *spans, const kx_style *style, size_t control_start,
                             size_t control_end, size_t text_start, size_t text_end,
                             int placeholder_shown, int disabled);
// The px size of a computed width- or height-like value of a control; 0
// for NULL and values that are not lengths.
double control_dim_px_basis(layout_pass *pass, const kx_css_value *value, double font_size,
                            double basis);
// 0 to 12: the no-break spaces standing for a text field's left padding.
int text_input_leading_spaces(layout_pass *pass, const kx_style *style);
// 1 when the run text so far, less trailing spaces and no-break spaces, is
// empty or ends with a line feed, U+2028 or U+2029.
int inline_run_at_line_start(const GString *text);
void meter_state_for(meter_state *record, const kx_node *element);
void progress_state_for(progress_state *record, const kx_node *element);

// ---------------------------------------------------------------------------
// Pango text setup, layout dispatch, inline-run measuring and intrinsic
// sizes (pango_text.cpp, dispatch.cpp, inline_measure.cpp, intrinsic.cpp)
// ---------------------------------------------------------------------------

// px to Pango units (1024 per px), truncated toward zero; NaN gives 0 and
// magnitudes are limited to KX_LAYOUT_MAX_PX first, so the result always
// fits an int.
int pango_units_from_px(double px);
// Pango weight of a CSS weight: 100 up to 100 (zero and negatives too),
// then rounded up to the next multiple of 100 up to 900; above 900 kept.
int pango_weight_from_css(int weight);
// Adds letter-spacing (whole text) and word-spacing (each space byte)
// attributes for px lengths of the style. Borrows everything.
void apply_inline_spacing(PangoAttrList *attrs, const kx_style *style, const char *text);
// Sets the layout's alignment or justification from text-align and the base
// direction of its context.
void apply_text_align(PangoLayout *layout, const kx_style *style);
// The language and direction the run's text takes from its ancestors, as
// kx_paint_apply_i18n applies them: the lang attribute of the nearest
// element holding one (NULL for none, borrowed from the element), and 1
// left-to-right, 2 right-to-left or 0 undecided.
void run_i18n_of(layout_pass *pass, const kx_box *run, const char **lang, int *dir);
// Within a pass the nearest lang and dir of the elements met are kept in
// the pass record; this frees them.
void run_i18n_pass_end(layout_pass *pass);
// Frees the white-space modes the pass kept (inline.cpp).
void inline_ws_pass_end(layout_pass *pass);
// Returns owned (pango_attr_list_unref): the attributes of the run's text
// as measuring, painting and hit testing all use them: no hyphen insertion,
// language (and the base direction of the layout's context, when a layout
// is given), atomic placeholder shapes, one attribute per style span (bold,
// italic, monospace, size, weight, family, super/subscript, small caps) and
// letter and word spacing of `style`. Borrows everything; a NULL run gives
// an empty list.
PangoAttrList *inline_run_attr_list(layout_pass *pass, PangoLayout *layout, const kx_box *run,
                                    const kx_style *style);
// Returns owned (g_ptr_array_free; it frees the attributes it still holds):
// the attributes of inline_run_attr_list in the list's order (by start
// byte), for callers that hand parts of them to several layouts.
GPtrArray *inline_run_attrs_sorted(layout_pass *pass, PangoLayout *layout, const kx_box *run,
                                   const kx_style *style);
// Sets up `layout` for the run as measuring and painting both see it: the
// font of `style`, the width (none for nowrap and pre without an ellipsis),
// wrap mode, a positive text-indent, ellipsis, line clamp, the run text,
// inline_run_attr_list and the alignment. The one routine behind
// layout_inline_run and kx_paint_build_inline_layout, so that a run is
// drawn on exactly the lines it was measured with. Borrows everything; a
// NULL layout or a run without text does nothing.
void inline_layout_setup(layout_pass *pass, PangoLayout *layout, const kx_box *run,
                         const kx_style *style, double width);
// Appends to *key every input inline_layout_setup and the intrinsic
// measures' layouts take from `style` at `width`, as values (the font
// family as Pango gets it): two styles writing the same bytes set a run's
// layout up alike. A style input added to those set-ups goes here too.
void inline_style_key(layout_pass *pass, const kx_style *style, double width, std::string *key);
// Appends the family a span names as Pango gets it (NULL: none).
void inline_span_family_key(layout_pass *pass, const char *family, std::string *key);
// kx_paint_build_inline_layout and kx_paint_apply_i18n within a pass.
PangoLayout *inline_layout_build(layout_pass *pass, cairo_t *cr, const kx_box *run);
void inline_apply_i18n(layout_pass *pass, PangoLayout *layout, PangoAttrList *attrs,
                       const kx_box *run);

// Returns owned (g_object_unref): a new layout on the one measuring context
// of the process, made on first use. The context's base direction is put
// back to left-to-right first, so a direction set for an earlier run never
// carries over; the new layout has automatic direction on.
PangoLayout *make_pango_layout(void);
// The font map of the measuring context (borrowed), made on first use.
PangoFontMap *measure_font_map(void);
// Runs with line breaks longer than `bytes` are measured a piece of lines
// at least that long at a time (default 256); 0 measures every run whole.
// The results are the same either way. For tests and benchmarks.
void inline_pieces_set_bytes(int bytes);
// Long runs laid out a piece of lines at a time (text_pieces.cpp). Returns
// owned (kx_run_pieces_free): the run's pieces at `width`, or NULL when the
// run is short or must be laid out whole. The line count, the logical
// height in px (Pango's rounding) of the whole run and its height with each
// line as tall as its boxes and the strut of `style` (inline_line_boxes,
// line_with_strut) are read from it.
kx_run_pieces *run_pieces_make(layout_pass *pass, const kx_box *run, const kx_style *style,
                               double width);
int run_pieces_lines(const kx_run_pieces *pieces);
int run_pieces_pixel_h(const kx_run_pieces *pieces);
double run_pieces_lines_h(const kx_run_pieces *pieces);
// Gives the run its table (NULL: none), freeing the one it had.
void run_pieces_attach(kx_box *run, kx_run_pieces *pieces);
// 1 when the run holds a table made for its text at `width`.
int run_pieces_current(const kx_box *run, double width);
// 1 when the run is long enough to be laid out in pieces.
int run_pieces_long(const kx_box *run);
// Pieces hold about `bytes` of text (default 8192); runs of twice that
// or more are laid out in pieces. For tests; 0 restores the default.
void inline_line_pieces_set_bytes(int bytes);

// Set by layout_box when it meets a query container; the layout entry clears
// it at the start of every pass.
extern int32_t g_layout_container_seen;

// Lays out one box of any kind against the available width (px) offered to
// its margin box; `containing_style` is the style of the box that contains
// it (may be NULL). Keeps the query-container size of the style engine up
// to date. The box must not be NULL.
void layout_box(layout_pass *pass, kx_box *box, const kx_style *containing_style,
                double available_width);
// Measures an inline run with the containing style: its atomic boxes are
// laid out, w becomes the available width and h the height of its lines.
void layout_inline_run(layout_pass *pass, kx_box *run, const kx_style *containing_style,
                       double available_width);

// Intrinsic widths in px. text_style is the style used for fonts of boxes
// that have none.
double measure_min_width(layout_pass *pass, kx_box *box, const kx_style *text_style);
double measure_natural_width(layout_pass *pass, kx_box *box, const kx_style *text_style);
// The natural width when it is at most `cap` (*exceeded 0); otherwise a
// width above `cap` with *exceeded 1, found without measuring what follows
// the first child that passes it. Callers that then need the exact width
// ask measure_natural_width.
double measure_natural_width_upto(layout_pass *pass, kx_box *box, const kx_style *text_style,
                                  double cap, int *exceeded);
// Turns the early stop on (1, the default) or off (0): every measure is
// then exact. The boxes are the same either way.
void intrinsic_capped_set_enabled(int enabled);
// A cheap width guess from character counts, never more than limit.
double estimate_natural_width(layout_pass *pass, const kx_box *box, double limit);
// Sizes an image or video box against the available width: writes its
// edges, w, h and media->css_sized; returns the used height.
double layout_image(layout_pass *pass, kx_box *box, double available_width);
// Lays an image or video box out as layout_image does against
// `available_width` (the base of its percentages), then gives it the
// content width `content_w` that its container settled (a flex line): its
// height follows, from its given height or its natural ratio.
void layout_image_at_width(layout_pass *pass, kx_box *box, double available_width,
                           double content_w);

// Per-pass state of the intrinsic measures: the memo of measured widths and
// the construction-time sizes of image boxes (so that laying an image out
// again starts from the same intrinsic size). The layout entry calls begin
// after building the box tree and end before returning; between the two no
// measured box may be freed. Outside a pass nothing is memoised.
void intrinsic_pass_begin(layout_pass *pass);
void intrinsic_pass_end(layout_pass *pass);
// Turns the memo on (1, the default) or off (0); results are the same
// either way. For tests.
void intrinsic_memo_set_enabled(int enabled);
// Number of measures answered from the memo since the process started.
uint64_t intrinsic_memo_hit_count(void);
// Forgets the memoised widths of the box and its ancestors; layout_box does
// this for every box it lays out. Code that changes a box's w or edges
// outside layout_box calls it. NULL does nothing.
void intrinsic_memo_invalidate(layout_pass *pass, const kx_box *box);
// The widest word of an unwrapped single-line layout in Pango units (-1:
// the layout does not give it, see intrinsic.cpp); by_glyphs 1 sums the
// characters' edges from the line's glyphs where that gives the same
// edges, 0 reads them through the layout iterator. Results are the same.
int run_widest_word_units(PangoLayout *layout, int by_glyphs);

// ---------------------------------------------------------------------------
// Block layout, floats, columns and positioning (block.cpp, float.cpp,
// columns.cpp, position.cpp)
// ---------------------------------------------------------------------------

// Lays out a block or caption box placed at its x and y against the
// available outer width: edges, used width, auto margins, the children in
// flex, grid or block flow, then the used height and scroll extents.
// `text_style` is the style anonymous boxes below use for fonts (NULL for
// the root).
void layout_block(layout_pass *pass, kx_box *box, const kx_style *text_style,
                  double available_width);
// Block flow of the children of a box whose head is done: floats,
// clearance, margin collapsing and columns. `ts` is the text style the
// children get; (cx, cy) is the content origin. Returns the natural content
// height; may widen box->w for columns.
double layout_block_flow(layout_pass *pass, kx_box *box, const kx_style *ts, double cx, double cy);
// 1 when the box is a block item of a row flex container (not absolutely
// positioned): its container has settled its main size, so the width it is
// offered less its margins, paddings and borders is its used width.
int flex_item_width_imposed(const kx_box *box);
// The width percentages of a flex item's edges and sizes resolve against:
// its container's content width; -1 when the box is no flex item.
double flex_item_percent_base(const kx_box *box);
// What the width percentages of the box's own edges and sizes resolve
// against when it is offered `available_width`: its flex container's
// content width for a flex item, its containing block's width for the
// absolutely positioned box being sized, else the width offered.
double layout_percent_base(const layout_pass *pass, const kx_box *box, double available_width);
// The y of the first baseline inside the laid-out subtree of `box` (document
// px): the first line of text of its first in-flow run, looking into block
// children in order; NAN when it holds no line of text. `ts` is the text
// style of runs without a styled ancestor. Borrows both.
double layout_first_baseline(layout_pass *pass, const kx_box *box, const kx_style *ts);
// Flex and grid bodies: lay the children of a flex or grid container out
// inside the content box at (cx, cy) of width box->w and return the natural
// content height.
double layout_flex(layout_pass *pass, kx_box *box, const kx_style *ts, double cx, double cy);
double layout_grid(layout_pass *pass, kx_box *box, const kx_style *ts, double cx, double cy);

// One float placed in a block-flow container.
struct kx_float_entry {
  kx_box *box;
  int32_t side;  // 0 left, 1 right
  double top;    // margin-box top
  double bottom; // margin-box bottom
  double outer_width;
  double reach;  // the largest bottom of this entry and every one before it
};
// Recomputes `reach` from entry `first` on, after entries were moved.
void floats_note_moved(GArray *floats, guint first);
// How far the left and right floats active at y (top <= y < bottom) reach
// into the content box [cx, cx + wc] of a container.
void floats_widths_at(const GArray *floats, double y, double cx, double wc, double *left_width,
                      double *right_width);
// The largest bottom of the floats on the cleared side(s) (bit 1 left, bit 2
// right), or `y` when that is larger.
double floats_clear_y(const GArray *floats, int32_t sides, double y);
// Moves *y down past floats until Wc - left - right reaches the readable
// width (0.4 Wc, within 120..260) or no float ends below; reports the float
// widths at the final y.
void floats_advance_to_readable_width(const GArray *floats, double *y, double *left_width,
                                      double *right_width, double cx, double available_width);
// Places a floated child at or below flow_y and lays it out; appends its
// entry to `floats`. `side` 0 left, 1 right; `clear` bits as above.
void float_place(layout_pass *pass, GArray *floats, kx_box *child, const kx_style *ts, int32_t side,
                 int32_t clear, double cx, double wc, double flow_y);
// Where a float written inside the text of the inline run that follows it
// (among its siblings, after the other floats of that run) starts: below
// the run's first line when the text before it on that line and the float
// do not fit in the line together; else `y`, the top of the run. The run
// is laid out at its place below `y` to find out.
double float_top_in_run(layout_pass *pass, const GArray *floats, kx_box *child,
                        const kx_style *ts, double cx, double wc, double y);

// The used column count of a block-flow container with content width w
// (1 when columns do not apply); writes the column width and gap.
uint32_t columns_setup(layout_pass *pass, const kx_box *box, double w, double *column_width,
                       double *gap);
// Spreads the children of a multi-column container over `count` columns
// of width wc; returns the content height (largest column fill).
double columns_balance(kx_box *box, uint32_t count, double wc, double gap, double cx, double cy,
                       double flow_height);

// Relative offsets over a laid-out subtree; the bases are the content size
// of the box's parent.
void apply_position_offsets(kx_box *box, double width_base, double height_base);
// 1 when a box with this style (or one of its pseudo-elements) may be
// moved by apply_position_offsets: its position is relative.
int style_may_offset(const kx_style *style);
// Raises *y to the margin-box bottom of every box of the subtree whose
// element precedes `node` in document order, is neither `node` nor one of
// its ancestors and is not absolutely or fixed positioned.
void static_abs_y_walk(const kx_box *box, const kx_node *node, double *y);
// Pre-order walk from `start`: 1 when `first` is met before `second`, 2 when
// `second` is met first, 0 when neither (nodes KX_LAYOUT_MAX_DEPTH levels down are not met).
int node_precedes_walk(const kx_node *start, const kx_node *first, const kx_node *second,
                       int depth);
// static_abs_y_walk over `containing` for the pass that is running: returns
// y raised as that walk would. Uses the pass's node numbering and keeps a
// summary of candidate bottoms per containing box, so that many positioned
// boxes in one container do not rescan it. `self` is the positioned box,
// linked but not placed yet; its subtree is left out.
double static_abs_y_fast(layout_pass *pass, kx_box *containing, const kx_node *node,
                         const kx_box *self, double y);
// Tells the static-position summaries that `box` (already placed) was
// linked under a containing box.
void static_abs_note_subtree(layout_pass *pass, kx_box *box);
// Frees the static-position summaries of the pass.
void static_abs_reset(layout_pass *pass);

// ---------------------------------------------------------------------------
// Flex and grid layout (flex.cpp, grid.cpp, grid_tracks.cpp, item_memo.cpp)
// ---------------------------------------------------------------------------

// One line of a wrapping flex row.
struct kx_flex_line {
  double top;    // y of the line
  double cross;  // height of the line
  int32_t first; // index of its first item
  int32_t count; // number of items
};

// Track hand-over from a grid to an item that is a subgrid in one axis:
// line positions in document px (count + 1 of them), track sizes and gap.
struct kx_subgrid_tracks {
  int32_t count;
  double lines[KX_CSS_MAX_TRACKS + 1];
  double sizes[KX_CSS_MAX_TRACKS];
  double gap;
};

// One side of an item's placement on a grid axis: auto, a line number
// (1-based; negative numbers count back from the end of the explicit grid)
// or a span. Line numbers are clamped into -KX_GRID_MAX_LINE..
// KX_GRID_MAX_LINE and spans into 1..KX_GRID_MAX_LINE.
enum { KX_GRID_LINE_AUTO = 0, KX_GRID_LINE_NUMBER = 1, KX_GRID_LINE_SPAN = 2 };
enum { KX_GRID_MAX_LINE = 100 };
struct kx_grid_line {
  int32_t kind;
  int32_t n;  // the line number or the span
};
// Reads the start and end sides of an item's placement on the columns
// (`rows` 0) or the rows (`rows` 1): from grid-column or grid-row when set,
// else from grid-area (row start / column start / row end / column end),
// else from the two longhands. Names are read as auto. A NULL style gives
// auto on both sides.
void grid_item_lines(const kx_style *style, int rows, kx_grid_line *start, kx_grid_line *end);
// Resolves two sides against the number of explicit tracks: 1 when the
// item has a definite position, with *first its 0-based first track
// (negative before the explicit grid) and *span its tracks; 0 when it is
// placed automatically, with *first 0 and *span its span.
int grid_resolve_lines(kx_grid_line start, kx_grid_line end, int32_t explicit_tracks,
                       int32_t *first, int32_t *span);
// Copies `in` into `out`, replacing an auto repeat by as many repetitions
// as fit into `available` (at least one, at most 24 tracks in all); the
// result has no auto repeat.
void expand_auto_repeat(kx_css_track_list *out, const kx_css_track_list *in, double available,
                        double gap);
// Sizes the tracks of an (expanded) list into `out` (list->count entries)
// against the available space; `content` gives the content size of each
// auto track (may be NULL).
void resolve_track_sizes(const kx_css_track_list *list, const double *content, double *out,
                         double available);
// One item's claim on the tracks it spans: its first track, the number of
// tracks and its min-content and max-content contributions (outer sizes,
// less the gaps between its tracks).
struct kx_grid_span {
  int32_t first, count;
  double min_c, max_c;
};
// Sizes `n` tracks into `out` by the grid track sizing rules: fixed
// minimums, auto and min-content minimums from the items' min-content
// contributions and max-content minimums from their max-content ones,
// min-content maximums from min-content contributions and auto and
// max-content maximums from max-content ones (items spanning several
// tracks spread what the tracks lack, onto flexible tracks by flex factor
// when they span one), free space up to the maximums, then fr tracks share
// what is left (at least their minimums; a factor sum below 1 takes only
// that fraction), and with `stretch_auto` auto tracks share the rest.
// `available` is the space to fill, -1 when indefinite (tracks then take
// their maximums and an fr unit fits the largest item); percentages refer
// to `percent_base` (-1: treated as auto). Borrows everything.
void grid_size_tracks(const kx_css_track *tracks, int32_t n, const kx_grid_span *items,
                      size_t n_items, double available, double percent_base, int stretch_auto,
                      double *out);
// The min-content (`max_content` 0) or max-content width of a grid
// container's content box: its column tracks sized from its items without
// an available width, plus the gaps.
double grid_intrinsic_width(layout_pass *pass, kx_box *box, const kx_style *ts, int max_content);
// Forgets the track lines grids recorded (the item memo's pass begin and
// end call it).
void grid_pass_reset(layout_pass *pass);
// The containing block of an absolutely positioned child of `grid` with
// `style`: on each axis where the child names a grid line, the area from
// its start line to its end line (of the grid's last layout in this pass;
// a side that is auto or names no line of the grid stands for the padding
// edge) replaces that axis of *x, *y, *w, *h (on entry the grid's padding
// box). 1 when an axis was replaced.
int grid_abspos_area(layout_pass *pass, const kx_box *grid, const kx_style *style, double *x,
                     double *y, double *w, double *h);
// 1 while a grid has handed tracks to the subgrid item it is laying out.
int grid_subgrid_pending(layout_pass *pass);

// Lays out a flex or grid item with layout_box. Within a layout pass a
// memo replays an earlier layout of the same item for the same inputs (text
// style, available width and the state of its subtree), moved to the item's
// new position, so that nested containers do not lay their items out
// exponentially often. The result is the same with the memo off.
void layout_item(layout_pass *pass, kx_box *item, const kx_style *text_style,
                 double available_width);
// Lays a flex or grid item that its container stretched in the cross axis
// out again (with layout_box, at its place) with its content height fixed at
// `content_h`: its contents, percentage heights and containers inside it
// see the final size. The caller restores the margins its container gave.
void layout_item_stretched(layout_pass *pass, kx_box *item, const kx_style *text_style,
                           double available_width, double content_h);
// The content height imposed on `box` by layout_item_stretched while it is
// laid out again, or -1.
double layout_imposed_height(layout_pass *pass, const kx_box *box);
// The layout entry calls begin before laying out the root and end before
// returning; outside a pass nothing is memoised. End frees the records.
void item_memo_pass_begin(layout_pass *pass);
void item_memo_pass_end(layout_pass *pass);
// Turns the memo on (1, the default) or off (0). For tests and benchmarks.
void item_memo_set_enabled(int enabled);
// Number of item layouts replayed from the memo since the process started.
uint64_t item_memo_hit_count(void);
// Number of item layouts actually run (not replayed) since the process
// started.
uint64_t item_memo_layout_count(void);
// Item memo records: number of item layouts recorded for a replay since
// the process started.
uint64_t item_memo_record_count(void);

// ---------------------------------------------------------------------------
// Layout entry (entry.cpp)
// ---------------------------------------------------------------------------

// Numbers the nodes of the tree below `top` that node_precedes_walk reaches
// (KX_LAYOUT_MAX_DEPTH levels) in pre-order, writing each number into the node under a new
// serial, which it returns (never 0). *ends receives an owned array
// (g_array_free) of uint32_t: for each number, the number of the node's last
// numbered descendant (itself when it has none).
uint32_t layout_number_nodes(kx_node *top, GArray **ends);
// A new serial for a numbering of nodes (never 0). Every numbering that
// stamps nodes takes its serial here, so that no stamp of one is read as
// another's.
uint32_t layout_next_numbering(void);
// Frees the owned parts of a pass record (memos, hand-overs, marker
// ordinals; not the GLib tables of construction) and sets them to NULL.
void layout_pass_free_parts(layout_pass *pass);
// Sets *out to the number of `n` under the numbering `pass` and returns 1;
// returns 0 when that numbering did not reach it.
int layout_node_number(const kx_node *n, uint32_t pass, uint32_t *out);

// ---------------------------------------------------------------------------
// Render pipeline (pipeline.cpp)
// ---------------------------------------------------------------------------

// The first element named exactly "meta" whose name attribute is
// "viewport" (ASCII case-insensitive), in document order; NULL when none.
kx_node *render_find_viewport_meta(kx_node *node);
// The meta viewport width of the document (320..4096), or 0 when it sets
// none.
double render_meta_viewport_width(kx_node *document);
struct kx_render_input;
// Animations, web fonts and text zoom for one new style table.
void render_style_pass(const kx_style_env *env, const kx_render_input *input, GHashTable *styles);
// Registers every query container of a box subtree in the map.
void render_collect_containers(const kx_box *box, kx_css_container_map *map);
// A pending script hand-over whose box tree is freed is dropped.
void render_forget_tree(const kx_box *root);

// ---------------------------------------------------------------------------
// Text measure cache (text_cache.cpp)
// ---------------------------------------------------------------------------

// One line of a measured layout: the byte index where it starts, and how
// far the boxes of its text reach above and below its baseline (Pango
// units; inline_line_box).
struct text_line {
  int start;
  int ascent, descent;
};
// The tallest atomic boxes aligned to the top and to the bottom of a line
// (inline_line_box), Pango units.
struct text_line_aligned {
  int top_box, bottom_box;
};
// What layout reads of a laid-out PangoLayout.
struct text_measure {
  int logical_x, logical_y, logical_w, logical_h;  // logical extents, Pango units
  int pixel_w, pixel_h;                            // pango_layout_get_pixel_size
  int line_count;
  // OPTIMIZATION: the lines in one array, so that a measure found in the
  // cache is copied with one allocation.
  std::vector<text_line> lines;
  // Per line, when a line holds an atomic box aligned to the top or bottom
  // of its line (empty otherwise).
  std::vector<text_line_aligned> aligned;
};
// Fills `out` for a set-up layout: from the cache when a layout with the
// same text, attributes, settings and fonts was measured before (the layout
// is then never shaped), else by laying it out.
void text_cache_measure(layout_pass *pass, PangoLayout *layout, text_measure *out);
// fn(layout, data) cached under `tag` with the layout's key: fn must read
// nothing but the layout, and each tag stands for one fn.
int text_cache_int(PangoLayout *layout, int tag, int (*fn)(PangoLayout *, void *), void *data);
// Both of the above for one layout, its key built once; the int is read
// after the measure.
int text_cache_measure_int(layout_pass *pass, PangoLayout *layout, text_measure *out, int tag,
                           int (*fn)(PangoLayout *, void *), void *data);
enum {
  TEXT_CACHE_WIDEST_WORD = 1,
  // Where a piece of a long run is cut (text_pieces.cpp): the byte that
  // starts the next piece (0: no line may end the piece), the lines before
  // it and their height in Pango units.
  TEXT_CACHE_PIECE_TO,
  TEXT_CACHE_PIECE_LINES,
  TEXT_CACHE_PIECE_HEIGHT,
  // The height of those lines, each as tall as its boxes and its strut
  // (the strut and the boxes of elements of a given line height follow
  // from the layout's fonts and line heights, all in its key).
  TEXT_CACHE_PIECE_LINES_H,
};
// Returns owned (g_object_unref): a layout with the same key as the set-up
// layout `fresh`, shaped under font options hashing to `options`: the one
// kept for them, or else `fresh` itself, kept from now on. The caller only
// reads and draws the layout it gets (others share it); `fresh` must not
// change once handed in.
PangoLayout *text_cache_shaped(PangoLayout *fresh, uint64_t options);
// The estimated bytes of painting's own kept layouts past which every kept
// layout is let go; 0 restores the default of 16 MiB. Layout keeps up to
// half as much besides. text_cache_shaped_bytes: what all of them hold.
void text_cache_set_shaped_limit(size_t bytes);
size_t text_cache_shaped_bytes(void);
// Returns owned, or NULL: the layout kept with `layout`'s key for font
// options `options`, without keeping anything.
PangoLayout *text_cache_shaped_find(PangoLayout *layout, uint64_t options);
// 1 while layout may keep the layouts it shapes (text_cache_measure_keep):
// the cache is on and their half of the budget has room.
int text_cache_shaped_room(void);
// text_cache_measure (and, with `fn`, text_cache_int of `tag` with no
// data: returned, else 0), keeping `layout`, shaped under font options
// `options` and never changed after, when this measure laid it out.
int text_cache_measure_keep(layout_pass *pass, PangoLayout *layout, text_measure *out,
                            uint64_t options, int tag, int (*fn)(PangoLayout *, void *));
// Switches the cache (on by default); results are the same either way.
void text_cache_set_enabled(int enabled);
int text_cache_enabled(void);
// Empties the cache, and the text memo's kept results with it.
void text_cache_clear(void);
// The 128-bit keyed digest the cache finds its entries by, of any key
// (out[0] low, out[1] high half); per thread, like the cache.
void text_cache_digest(const std::string &key, uint64_t out[2]);
// The bytes of keys and values past which the cache empties itself; 0
// restores the default of 16 MiB.
void text_cache_set_limit(size_t bytes);
uint64_t text_cache_hit_count(void);
// Hits of text_cache_measure on an entry measured before in the same
// layout pass: a text met twice in the pass.
uint64_t text_cache_repeat_count(void);
uint64_t text_cache_miss_count(void);
// The hash of the font options text drawn on `cr` is shaped under.
uint64_t font_options_hash_of(cairo_t *cr);
// Returns owned: a new layout as make_pango_layout makes it for `run`, on
// one of two contexts of the same settings kept for layouts that painting
// may draw (set once, one per base direction, so that no later run moves
// their serial and makes Pango lay them out again); *options gets the hash
// of their font options. NULL when layout keeps nothing now
// (kx_layout_set_keep_shaped, text_cache_shaped_room).
PangoLayout *kept_layout_new(layout_pass *pass, const kx_box *run, uint64_t *options);
// 1 when every span of the run starts and ends on a character boundary.
int run_spans_on_char_boundaries(const kx_box *run);
// Text memo (text_memo.cpp, intrinsic.cpp, inline_measure.cpp)
// ---------------------------------------------------------------------------

// What one layout pass learnt about a run's text for one text style. The
// intrinsic measures fill it from one unwrapped shaping of the run; run
// layout reads it and keeps the heights it found at given widths.
#define TEXT_MEMO_HEIGHTS 2
// Results of one unwrapped shaping.
struct text_memo_results {
  int natural_px;      // width of the unwrapped text, px
  int min_px;          // narrowest width cut from the unwrapped line, -1 none
  int min_wrapped_px;  // narrowest width broken at every opportunity, -1 not yet
  int width_units;     // logical width of the one line in Pango units
  int pixel_h;         // its height in px as Pango rounds it
  uint8_t one_line;    // 1: one line that any width it fits in lays out alike
  int line_height;     // the one line's logical height, Pango units
  int line_ascent;     // how much of it lies above its baseline
};
struct text_memo_entry {
  const kx_style *style;  // the text style the results are for
  const char *text;       // the run's text when made
  text_memo_results r;    // the unwrapped results
  uint8_t unwrapped;      // 1: the unwrapped results are filled in
  uint8_t n_heights, next_height;
  double widths[TEXT_MEMO_HEIGHTS], heights[TEXT_MEMO_HEIGHTS];  // run heights
};
// The lines of a run laid out at a width: what run layout reads of its
// measure.
struct text_memo_lines {
  text_measure m;
};
// Writes into *key everything the measuring layouts of a run without
// atomic inline boxes or controls are set up from: what they take from the
// text style (inline_style_key), the width, the text, its spans (with the
// families they name as Pango gets them), the language and direction of
// its ancestors, the font map's serial and the generation of the font
// sources (which decides the families a style names). The key holds values
// only, nothing of the pass, so that a later pass finds the results kept
// under it.
void text_memo_run_key(layout_pass *pass, const kx_box *run, const kx_style *style, double width,
                       std::string *key);
// Appends a string to a key, its length first so that the key reads back
// (NULL differs from "").
void text_memo_key_put_string(std::string *key, const char *s);
// The lines kept under `key`, or NULL; and keeping them. Kept results last
// across passes (per thread, like the text cache) until they come to more
// than the kept limit, when they are all let go; text_cache_clear lets go
// of them too. Nothing is kept or found with the memo or the text cache
// off.
const text_memo_lines *text_memo_lines_find(layout_pass *pass, const std::string &key);
void text_memo_lines_keep(layout_pass *pass, const std::string &key, const text_memo_lines &lines);
// The same for the results of a run's unwrapped shaping (keyed at width -1).
const text_memo_results *text_memo_unwrapped_find(layout_pass *pass, const std::string &key);
void text_memo_unwrapped_keep(layout_pass *pass, const std::string &key,
                              const text_memo_results &r);
// Lets go of every kept result.
void text_memo_kept_clear(void);
// The bytes the kept results take past which they are let go (0: the
// default of 8 MiB), and what they take now. For tests.
void text_memo_set_kept_limit(size_t bytes);
size_t text_memo_kept_bytes(void);
// Starts and ends a pass of the memo (the intrinsic measures' pass hooks call
// these). Outside a pass nothing is memoised.
void text_memo_pass_begin(layout_pass *pass);
void text_memo_pass_end(layout_pass *pass);
// A number of its own for each pass, counted from 1; 0 outside a pass.
uint64_t text_memo_pass_serial(layout_pass *pass);
// Turns the memo and the font metrics cache on (1, the default) or off (0);
// results are the same either way. For tests and benchmarks.
void text_memo_set_enabled(int enabled);
int text_memo_enabled(void);
// A box's record in the memos of the pass, found through the number the
// box holds (kx_box.memo_slot) instead of by hashing its address. Each memo
// keeps its own part; a part is NULL (0) until that memo makes it. Records
// live in the pass's arena and stay in place until the pass ends.
struct intrinsic_box_memo;
struct box_memo {
  const kx_box *box;
  text_memo_entry *text;           // text_memo.cpp
  intrinsic_box_memo *measures;    // intrinsic.cpp
  uint64_t cleared;                // intrinsic.cpp: see intrinsic_memo_invalidate
  uint32_t item;                   // item_memo.cpp: its entry's number, from 1
  uint32_t reserved;
};
// The records of a pass, numbered from 1 in the order they were made, in
// chunks of BOX_MEMO_CHUNK (text_memo.cpp makes and frees the table with
// the text memo's part of the pass).
enum { BOX_MEMO_CHUNK_BITS = 10, BOX_MEMO_CHUNK = 1 << BOX_MEMO_CHUNK_BITS };
struct box_memo_table {
  box_memo **chunks;
  uint32_t count, chunk_count, chunk_cap;
  layout_arena *arena;
};
// The box's record in this pass, or NULL (none yet, or outside a pass). A
// number left in a box from an earlier pass, or by a freed box whose
// address a new one took, never finds another box's record: a record names
// its box and a new box starts with 0.
inline box_memo *box_memo_find(layout_pass *pass, const kx_box *box) {
  const box_memo_table *t = pass->box_memos;
  uint32_t slot = box->memo_slot;
  if (!t || slot == 0 || slot > t->count) return NULL;
  box_memo *r = &t->chunks[(slot - 1) >> BOX_MEMO_CHUNK_BITS][(slot - 1) & (BOX_MEMO_CHUNK - 1)];
  return r->box == box ? r : NULL;
}
// The same, made (empty) when missing; NULL outside a pass only.
box_memo *box_memo_get(layout_pass *pass, const kx_box *box);
// The entry of a run for the text style, made empty when `create` and none
// matches; NULL outside a pass, with the memo off and for runs with atomic
// inline boxes. Borrowed until the pass ends.
text_memo_entry *text_memo_lookup(layout_pass *pass, const kx_box *run, const kx_style *style,
                                  int create);
// The run height found at exactly this width: 1 and *h, else 0.
int text_memo_height_at(const text_memo_entry *e, double width, double *h);
void text_memo_store_height(text_memo_entry *e, double width, double h);
// Counts Pango shapings of run text by the measures and run layout (for
// tests: how often a run is shaped).
void text_memo_note_shaping(void);
uint64_t text_memo_shaping_count(void);
// The line height a style gives its text in px, -1 for normal: a px
// length, a number or em of the font size `font_px`, a percentage of it,
// a calc() sum of those; anything else (normal, no style) is normal.
double style_line_height_px(const kx_style *style, double font_px);
// The part of `leading` (Pango units: a line height less the ascent and
// descent it is around) that goes above the text: half of it, down to a
// whole pixel, so that the baselines of text of whole-pixel metrics fall
// on whole pixels; the rest goes below.
inline int leading_above(int leading) {
  return (int)floor(leading / 2.0 / PANGO_SCALE) * PANGO_SCALE;
}
// The strut of a run: an empty inline box of the run's font and line
// height at the start of every line, placed as text of a line height is
// placed around its font's ascent and descent (leading_above). `top` and
// `bottom` are Pango units above and below the baseline.
struct run_strut {
  int top, bottom;
};
// The strut of the text style `style` (whose font `fd` is, as
// kx_paint_apply_inline_font sets it; NULL: made from the style). Its
// line height normal is the font's ascent, descent and line gap, each
// rounded to whole pixels (1.2 times the font size without metrics); the
// metrics are cached per font description while the font map stays the
// same, and those of a style's font by what the font is made of.
run_strut inline_strut(const kx_style_env *env, const kx_style *style,
                       const PangoFontDescription *fd);
// The ascent and descent in Pango units of the font of `style`, as its
// text is laid out (0 and 0 without metrics).
void inline_font_extent(const kx_style_env *env, const kx_style *style, int *ascent,
                        int *descent);
// Returns owned (pango_font_description_free): the font of a style's text
// as kx_paint_apply_inline_font sets it on a layout.
PangoFontDescription *inline_font_description(const kx_style_env *env, const kx_style *style);
// The same for a style of the pass's page.
run_strut inline_strut_of(layout_pass *pass, const kx_style *style);
// One line of a laid-out run layout: where Pango puts it, and how far the
// boxes of its text reach around its baseline, each piece of text in a box
// of its line height (the leading split around the font's ascent and
// descent by leading_above), each atomic box its own shape. Pango's own
// line also holds its baseline; these boxes need not (a line height below
// the font's height may put a box wholly above it). A line without text
// has Pango's extents. An atomic box of vertical-align top or bottom
// (KX_SHAPE_ALIGN_TOP, KX_SHAPE_ALIGN_BOTTOM) is not on the baseline: it
// only makes its line at least as tall as itself (line_extent).
struct inline_line_box {
  int pango_top;     // the line's top in the layout, Pango units
  int pango_ascent;  // its baseline below that top
  int ascent;        // how far its boxes reach above the baseline (may be negative)
  int descent;       // and below it (may be negative)
  int top_box = 0;     // the tallest top-aligned atomic box on it, Pango units (0: none)
  int bottom_box = 0;  // the tallest bottom-aligned one
  int start = 0;       // the byte of the layout's text where the line starts
};
// The shape data (pango_attr_shape_new_with_data) of an atomic box placed
// against the top or the bottom of its line rather than on the baseline.
enum { KX_SHAPE_ALIGN_TOP = 1, KX_SHAPE_ALIGN_BOTTOM = 2 };
void inline_line_boxes(PangoLayout *layout, std::vector<inline_line_box> &out);
// The lines of a laid-out layout as a measure keeps them (text_measure's
// lines and aligned boxes): the same boxes as inline_line_boxes, without
// their places in the layout.
void inline_measure_lines(PangoLayout *layout, text_measure *m);
// Raises the lines' ascents and descents to the boxes of the run's elements
// of a given line height (KX_SPAN_LINE_HEIGHT) with text on them: line i
// holds the run's bytes from base + lines[i].start up to the next line's
// start (the last one up to `end`).
void inline_raise_to_elements(const kx_box *run, size_t base, size_t end,
                              std::vector<inline_line_box> &lines);
// The same for the lines of a laid-out layout of the run's text from byte
// `base` (up to the end of the layout's text).
void inline_raise_to_elements(const kx_box *run, size_t base, PangoLayout *layout,
                              std::vector<inline_line_box> &lines);
// The lines of a measure (their Pango places left 0).
void inline_line_boxes_of(const text_measure &m, std::vector<inline_line_box> &out);
// Places the first `n` lines of `boxes` (at most its size) one below the
// other from `top` (Pango units below the run's top), each as tall as its
// boxes and the strut (kx_inline_run_lines), into out[0..n). Returns the
// Pango units below the run's top where the last one ends.
int64_t inline_place_lines(const std::vector<inline_line_box> &boxes, size_t n, run_strut strut,
                           int64_t top, kx_run_line *out);
// The height in Pango units of a line that reaches `ascent` above its
// baseline and `height - ascent` below, as its strut raises it.
inline int line_with_strut(int ascent, int height, run_strut s) {
  int descent = height - ascent;
  return (ascent > s.top ? ascent : s.top) + (descent > s.bottom ? descent : s.bottom);
}
// How far a line reaches above and below its baseline (Pango units): its
// boxes and its strut, then, when a top- or bottom-aligned box is taller
// than that, as tall as the tallest of them: below the rest for a top box
// (its top at the line's top), above it for a bottom box. The strut and
// the text fit inside such a box and add nothing around it.
inline void line_extent(const inline_line_box &b, run_strut s, int *above, int *below) {
  int a = b.ascent > s.top ? b.ascent : s.top;
  int d = b.descent > s.bottom ? b.descent : s.bottom;
  int tall = b.top_box > b.bottom_box ? b.top_box : b.bottom_box;
  if (tall > a + d) {
    if (b.top_box >= b.bottom_box)
      d = tall - a;
    else
      a = tall - d;
  }
  *above = a;
  *below = d;
}
inline int line_box_height(const inline_line_box &b, run_strut s) {
  int a, d;
  line_extent(b, s, &a, &d);
  return a + d;
}
