// Private to the headless runner: the writers and dumps of a page run and
// the state of one page run that the runner, the action player and the
// element report share. Tests include it; nothing else does.
#pragma once

#include <glib.h>
#include <stdint.h>

#include "core/kx_core.h"
#include "engine/kx_engine.h"
#include "headless/kx_headless.h"
#include "layout/kx_layout.h"
#include "net/kx_net.h"
#include "render/kx_render.h"
#include "resources/kx_resources.h"
#include "script/kx_script.h"
#include "style/kx_style.h"

// ---------------------------------------------------------------------------
// Output of a page run (output.cpp, png_deflate.cpp)
// ---------------------------------------------------------------------------

// Writers: 0 on success, 2 on failure (a message on standard error). The
// file appears under `path` only when it was written whole. The page is
// painted with `inputs` (NULL: none; see kx_paint).
int headless_write_png(kx_box *root, const kx_paint_inputs *inputs, const char *path);
// A run of pictures of one page (the initial and the final PNG): the file
// of the last picture written. Zero-filled to start; emptied with
// headless_png_series_clear.
struct headless_png_series {
  char *path;  // owned; NULL when the last write failed
};
// As headless_write_png, remembering the file as the series' last picture
// (`series` may be NULL).
int headless_write_png_same(kx_box *root, const kx_paint_inputs *inputs, const char *path,
                            headless_png_series *series);
// Writes the series' last picture again under `path` (a copy of its file),
// for a page known not to have changed since. 0, or 2 when there is no
// last picture or the copy fails.
int headless_repeat_png(headless_png_series *series, const char *path);
void headless_png_series_clear(headless_png_series *series);
int headless_write_pdf(kx_box *root, const kx_paint_inputs *inputs, const char *path);
// Writes the PDF file `from` again under `path` (a copy), for a page known
// not to have changed since it was written. 0, or 2 when the copy fails.
int headless_repeat_pdf(const char *from, const char *path);
// Prints a picture writer's failure line, "engine: KIND write failed: WHY"
// (`why` may be NULL), on standard error.
void headless_report_write_failure(const char *kind, const char *why);

// The zlib stream of a PNG picture's filtered rows (png_deflate.cpp),
// made for pictures of pages: a row equal to the one above, runs that
// continue the row above or repeat the pixel to the left cost a few bits.
// Any bytes round-trip; rows need not be pixels. Compressed bytes go to
// `sink` (returns 1, or 0 when it failed) as they are made.
typedef int (*headless_bytes_sink)(void *closure, const unsigned char *data, size_t len);
struct headless_row_deflate;
// Returns owned (headless_row_deflate_free), or NULL when a size is 0 or memory
// runs out. `pixel_bytes` is the distance of a byte to the same byte of
// the pixel before it.
headless_row_deflate *headless_row_deflate_new(size_t row_bytes, size_t pixel_bytes,
                                               headless_bytes_sink sink, void *closure);
// The buffer (borrowed, row_bytes long) into which the next row is put
// before headless_row_deflate_add.
unsigned char *headless_row_deflate_row(headless_row_deflate *z);
// The last row appended (borrowed, until the next add), or NULL before the
// first.
const unsigned char *headless_row_deflate_last(const headless_row_deflate *z);
// Appends the row in the buffer. 1, or 0 when the sink failed.
int headless_row_deflate_add(headless_row_deflate *z);
// Appends a row equal to the last one appended, without filling the
// buffer. 0 also when there is no row yet.
int headless_row_deflate_repeat(headless_row_deflate *z);
// Ends the stream (its checksum after the last block). 1, or 0.
int headless_row_deflate_finish(headless_row_deflate *z);
void headless_row_deflate_free(headless_row_deflate *z);
// Dumps appended to `out`.
void headless_dump_text(const kx_box *box, GString *out);
void headless_dump_layout(const kx_box *box, int indent, GString *out);
// Returns owned (g_free): the path with `suffix` inserted before its
// extension ("shot.png" + "-initial" gives "shot-initial.png"; without an
// extension the suffix is appended). NULL path gives NULL.
char *headless_suffix_before_ext(const char *path, const char *suffix);

// Returns owned (g_free): `text` as data for one line of a trace or report:
// control characters (C0, DEL, C1) and bytes that are not UTF-8 are written
// as escapes (\n, \t, \r, \xNN, \u00NN); everything else is kept. NULL
// gives "".
char *headless_printable(const char *text);
// As headless_printable, keeping tabs and line feeds: page text for the
// dumps and the evaluation result, where those belong to the text.
char *headless_printable_text(const char *text);

// Returns owned (g_free): the HTML of the page shown when a page cannot be
// fetched (url and error may be NULL; status is used when error is empty).
char *headless_error_page(const char *url, int64_t status, const char *error);

// ---------------------------------------------------------------------------
// Console lines of a page (console.cpp)
// ---------------------------------------------------------------------------

// What a page's console printed so far. Zero-filled to start; emptied by
// headless_console_gate_finish.
struct headless_console_gate {
  char *last;               // owned: the last line seen, or NULL
  int64_t window_start_us;  // start of the second the last line is counted in
  int64_t shown_in_window;  // times the last line was printed in that second
  int64_t repeats;          // times it came since, not printed
  int64_t lines;            // lines printed for the page
  int64_t dropped;          // lines not printed once the page's cap was reached
};
// Appends to `out` what one console line of the page shows at `now_us`
// (monotonic): the line as a trace line ("[js] " and the line escaped), or
// nothing when the same line came too often in the last second (it is
// counted, and a "(repeated N more times)" line follows when another line
// comes or the second is over) or when the page has printed its cap of
// lines.
void headless_console_gate_line(headless_console_gate *gate, const char *line, int64_t now_us,
                                GString *out);
// Appends what is pending at the page's end: the repeat count of the last
// line and "... N more lines" for the lines past the cap. Empties the gate.
void headless_console_gate_finish(headless_console_gate *gate, GString *out);

// ---------------------------------------------------------------------------
// One page run (runner.cpp)
// ---------------------------------------------------------------------------

// The navigation a page asked for: its URL and, for a form sent with POST,
// the body with its content type. Zero-filled when there is none.
struct headless_nav {
  char *url;              // owned, or NULL
  char *post_type;        // owned; NULL for a GET
  GByteArray *post_body;  // owned; NULL for a GET
};
// Replaces the navigation by a GET of `url` (taken; NULL clears it).
void headless_nav_set(headless_nav *nav, char *url);
void headless_nav_clear(headless_nav *nav);

struct headless_page {
  kx_node *document;
  kx_js *js;                 // or NULL
  const char *base_url;      // borrowed
  int32_t viewport_width;
  double viewport_height;
  kx_style_env *style_env;   // borrowed: the page's style record
  kx_image_cache *images;    // or NULL (text modes)
  kx_anim *anim;
  kx_engine_sheets *sheets;  // the page's kept sheets (borrowed)
  GHashTable **styles;       // slot of the style table
  kx_box **root;             // slot of the box tree
  kx_node *focus;            // focused editable element, or NULL
  kx_caret_pair caret;       // byte offsets into the focus's editable text
  headless_nav *nav;         // the pending navigation
  int64_t relayouts;         // count of box trees built (headless_relayout and updates)
  int64_t restyles;          // count of style tables computed alone, for a style read
  int64_t repaints;          // count of repaints the page's scripts asked for
  // Every change the page's script context reports (a script entry that
  // mutated, or the mutated flag found set) advances `changes`. The style
  // table and the box tree each remember the count they were made at, so
  // an update makes again only what is older than the last change.
  uint64_t changes;
  uint64_t styled_at;        // `changes` when *styles was computed
  kx_node *styled_focus;     // the focus *styles was computed with
  uint64_t laid_out_at;      // `changes` when *root was built
  kx_node *laid_out_focus;   // the focus and caret *root was built with
  kx_caret_pair laid_out_caret;
  int32_t laid_out_fonts_pending;  // web fonts were still loading when *root was built
  // The table *root was built with when a newer one for a style read
  // replaced it in *styles (the boxes point into it); else NULL.
  GHashTable *tree_styles;
  kx_engine_cascade_key cascade;  // what *styles was computed over
};

// Withdraws and frees the box tree and the style table and builds both
// again: for callers that changed the document themselves (actions, images,
// fonts), so nothing made before is kept.
void headless_relayout(headless_page *page);
// Withdraws and frees the box tree and the style table, and counts a
// change, so that the next layout or style query makes both again: for
// callers about to free nodes the tree names (an edit that replaces an
// editable element's children).
void headless_drop_layout(headless_page *page);
// Brings the box tree (and the style table) up to date with the changes
// the script context reported: builds the tree again only when there is
// none or a change (or a new focus or caret) came since it was built, and
// keeps a style table made since the last change. `why` names the trigger
// in the render debug log.
void headless_update_layout(headless_page *page, const char *why);
// Brings the style table alone up to date for a read of computed styles:
// computes it again only when a change came since, and lays nothing out
// (the old tree, if any, stays until the next layout update). Falls back to
// headless_update_layout when the result would depend on layout (query
// containers) or on the focus.
void headless_update_styles(headless_page *page, const char *why);
// Frees the page's box tree and the tables it was built with.
void headless_free_tree(headless_page *page);
// Runs a nested main loop for `ms` milliseconds with the 16 ms frame tick;
// nothing when ms <= 0 or page is NULL.
void headless_settle_main_loop(int64_t ms, headless_page *page);
// Form submission requested by the page: sets the pending navigation (a
// headless_nav *) to the form's action (the submitter's formaction,
// formmethod and formenctype win over the form's) with the form data set:
// the query of a GET, or the body of a POST (urlencoded, or multipart for
// the enctype multipart/form-data). Missing arguments do nothing.
void headless_js_form_submit(kx_node *form, kx_node *submitter, void *nav);

// ---------------------------------------------------------------------------
// Action script (actions.cpp) and element report (element_report.cpp)
// ---------------------------------------------------------------------------

// Plays the action script on the page (relayouting around every action);
// stops early once a navigation is pending.
void headless_play_actions(headless_page *page, const char *script);
// Appends the element report for the selector list and/or the point
// (either may be NULL or empty) over the page's final box tree.
void headless_element_report(const kx_style_env *env, kx_node *document, kx_box *root, GHashTable *styles,
                      const char *selector,
                      const char *point, GString *out);
