// Public interface of the headless runner (library kx_headless): one page
// loaded without any window, driven from the command line, written out as
// text, a document or box-tree dump, a PNG, a PDF or an inspection report.
//
// The shell fills a kx_headless_opts from its command line and calls
// kx_headless_run; the process exits with its result. Everything here runs
// on the main thread, and the run waits only in nested GLib main loops on
// the default main context.
#pragma once

#include <glib.h>
#include <stdint.h>

#include "layout/kx_layout.h"

enum kx_dump_mode : int32_t {
  KX_DUMP_TEXT = 0,
  KX_DUMP_DOM = 1,
  KX_DUMP_LAYOUT = 2,
  KX_DUMP_PNG = 3,  // picture modes: 3 and 4
  KX_DUMP_PDF = 4,
  KX_DUMP_INSPECT = 5,  // no dump, the inspection report only
};

// Options of a headless run; every string is borrowed for the run.
struct kx_headless_opts {
  const char *url;  // the page; an argument, or a file URL made by the caller
  int32_t dump_mode;
  const char *output_path;  // the path after "png:" or "pdf:"
  int32_t viewport_width;   // CSS px; 0 or less means 1000
  int32_t viewport_height;  // 0: three quarters of the width
  int32_t settle_ms;        // settling time after the scripts and after actions
  int32_t time_ms;          // animation time of the second picture
  uint32_t debug_mask;      // bit n: print debug-log records of level n
  const char *act;          // action script ("click X,Y; type text; ...")
  const char *eval;         // script source evaluated after settling
  const char *inspect;      // selector list of the inspection report
  const char *inspect_at;   // point "X,Y" of the inspection report
};

// Exit statuses of a run.
enum {
  KX_HEADLESS_OK = 0,
  KX_HEADLESS_FETCH_FAILED = 1,  // the page could not be fetched in a text mode
  KX_HEADLESS_USAGE_OR_OUTPUT = 2,  // no URL, or a PNG or PDF writer failed
};

// Runs the page of the options (following up to four navigations it
// requests) and writes the result on standard output or to the output
// path; traces go to standard error. Returns the exit status. Borrows opts.
int kx_headless_run(const kx_headless_opts *opts);
// One page run at navigation depth `depth` (0 for the first page).
int kx_headless_run_one(const kx_headless_opts *opts, const char *url, int depth);
// Bit set of debug-log levels named in a comma list of level names
// ("info", "warn", "error", "render", "net", "js", any case; other items
// ignored); "all" in any case sets all 32 bits; NULL or "" gives 0.
uint32_t kx_headless_debug_mask(const char *list);

// ---------------------------------------------------------------------------
// Pieces of a page's pipeline that the browser's tabs share with the runner,
// so that one page behaves the same in a window and headless.
// ---------------------------------------------------------------------------

struct kx_node;
struct kx_stylesheet;
struct kx_csp_policy;
struct kx_style_env;
struct kx_js;
struct kx_anim;
struct kx_image_cache;

// What a page may spend waiting for its sub-resources, all waits together.
// Zero-filled means spent.
struct kx_engine_budget {
  int64_t left_us;
};

// 1 when a rel value names a style sheet that applies: one of its tokens
// (split at space, tab, CR, LF, FF) is "stylesheet" and none is
// "alternate", ASCII case-insensitively. NULL gives 0.
int kx_rel_is_stylesheet(const char *rel);
// 1 when a link element's sheet applies now: non-empty href, a style-sheet
// rel, not disabled, media absent, empty or matching.
int kx_link_sheet_applies(const kx_style_env *env, struct kx_node *link);
// Returns owned (g_free): the href of a link whose sheet applies, resolved
// against `base`; NULL otherwise.
char *kx_link_sheet_url(const kx_style_env *env, struct kx_node *link, const char *base);

// Appends to `out` (borrowed kx_node *) the style and link elements of the
// document that may give sheets, in document order; template contents and
// noscript subtrees are left out.
void kx_sheet_elements(struct kx_node *document, GPtrArray *out);

// The check every sub-resource of a page passes: 1 when blocked, 0 when
// allowed. An http: resource of an https: page is mixed content (GLib
// warning "mixed-content blocked: LABEL URL on https page"); otherwise the
// page's policy (NULL: none) decides for the directive kind (kx_csp_kind),
// with "kx-inline-svg:" references always allowed (warning "CSP blocked:
// LABEL URL"). Borrows everything.
int kx_subresource_blocked(const char *page_url, const struct kx_csp_policy *policy,
                           const char *url, int32_t kind, const char *label);

// Returns owned (g_free): the URL a page's script navigates to (location,
// window.open): an empty URL, one containing "://" or beginning with
// "about:", "data:" or "mailto:" as it is; any other resolved against the
// page's URL (as it is when that fails). NULL url gives NULL.
char *kx_script_nav_target(const char *page_url, const char *url);

// How the imports of one style sheet are read: every fetch asks on behalf
// of the page, waits in a main context of its own (nothing else of the
// process runs meanwhile) and is charged to the page's budget, so a chain of
// slow sheet servers keeps the caller waiting at most the budget (plus
// about a second for requests that are being cancelled).
struct kx_sheet_loader {
  const char *page_url;      // initiator of every import
  GHashTable *bytes_cache;   // URL (owned) -> GBytes of the imports read, or NULL
  struct kx_engine_budget *budget;  // or NULL: no limit
  // 1 when an import must not be fetched (NULL: none is blocked).
  int (*blocked)(const char *url, void *data);
  // An import that could not be read: its URL and why ("HTTP 404", the
  // network's error text); cancelled requests are not reported. May be NULL.
  void (*report)(const char *url, const char *why, void *data);
  void *data;
  const kx_style_env *env;  // the page's style record for import media, or NULL: the defaults
};
// Appends `sheet` (taken; NULL does nothing) to `out` (kx_stylesheet *,
// owned by the array's owner) after the sheets it imports: imports whose
// media match are resolved against `base`, read once per expansion
// (`own_url`, when given, counts as read already) and followed eight
// levels deep; an import naming a layer is put in that layer. Each sheet's
// URLs are resolved against its own URL before it is appended.
void kx_sheet_expand(GPtrArray *out, struct kx_stylesheet *sheet, const char *base,
                     const char *own_url, const struct kx_sheet_loader *loader);

// ---------------------------------------------------------------------------
// The page pipeline: how the runner and a browser tab style and lay out a
// page, so that a page renders the same in both by construction.
// ---------------------------------------------------------------------------

// The sheets of one page kept across layouts, with the page's bytes cache
// (engine_sheets.cpp). A style element's parse is kept under its text and
// scope, a link's under its absolute URL, its scope and the bytes of its
// answer; the list of the page's style and link elements is kept while the
// DOM generation of the page's script context stays the same. Belongs to
// one page.
struct kx_engine_sheets;
// Returns owned (kx_engine_sheets_free).
kx_engine_sheets *kx_engine_sheets_new(void);
void kx_engine_sheets_free(kx_engine_sheets *kept);
// Appends the page's sheets in document order, each after the sheets it
// imports, to `sheets` (borrowed kx_stylesheet *: valid until the next
// collection or kx_engine_sheets_free) and, when `scopes` is not NULL, the
// shadow root each is confined to (kx_node *, NULL for the whole document)
// at the same positions. Parses only what changed since the last
// collection; parses no collection took any more are dropped. js may be
// NULL (the elements are then found again every time); a NULL record or
// array does nothing.
void kx_engine_sheets_collect(const kx_style_env *env, kx_engine_sheets *kept, kx_node *document,
                              const char *base_url, const kx_js *js, GPtrArray *sheets,
                              GPtrArray *scopes);
// Bounds the record's fetches by the page's budget (borrowed; NULL: no
// limit).
void kx_engine_sheets_set_budget(kx_engine_sheets *kept, kx_engine_budget *budget);
// Checks every linked and imported sheet of the page as a tab does
// (kx_subresource_blocked: mixed content, then the page's policy for
// style-src) before it is fetched. The policy (may be NULL) is borrowed for
// the record's life.
void kx_engine_sheets_set_policy(kx_engine_sheets *kept, const char *page_url,
                                 const kx_csp_policy *policy);
// What a browser tab decides for its page's sheets itself; every hook may
// be NULL.
struct kx_sheet_hooks {
  // 1 when a linked or imported sheet must not be fetched or applied.
  int (*blocked)(const char *url, void *data);
  // An import that could not be read: its URL and why ("HTTP 404", the
  // network's error text); cancelled requests are not reported.
  void (*report)(const char *url, const char *why, void *data);
  // Returns owned (g_free): the absolute URL of a link's href, or NULL.
  // Without it the href is resolved against the page's base URL.
  char *(*resolve)(const char *href, void *data);
  void *data;
};
// Replaces the record's checks (and those of kx_engine_sheets_set_policy)
// by the hooks (copied; their data borrowed for the record's life).
void kx_engine_sheets_set_hooks(kx_engine_sheets *kept, const kx_sheet_hooks *hooks);
// From now on the record fetches no linked sheet itself: a link gives the
// sheet of the answer handed in for its URL (kx_engine_sheets_hand_in), and
// none until one is. Imports are still fetched, within the budget.
void kx_engine_sheets_take_answers(kx_engine_sheets *kept);
// The answer for the sheet at `url` (absolute): its bytes (a reference is
// taken; NULL forgets the answer). The next collection parses it for every
// link to that URL.
void kx_engine_sheets_hand_in(kx_engine_sheets *kept, const char *url, GBytes *bytes);
// The number of sheets parsed (imports included) since the record was
// made, for tests.
int64_t kx_engine_sheets_parse_count(const kx_engine_sheets *kept);
// The number of sheets (imports included) that the last collection took
// from links to `url`; 0 when none.
uint32_t kx_engine_sheets_link_sheets(const kx_engine_sheets *kept, const char *url);

// What a style table of kx_engine_compute_cascade was computed over, so
// that a later relayout of the unchanged page can tell whether it still
// holds: the sheets collected, the kept sheets' parse count after
// collecting (a new parse moves it) and the style record's viewport.
struct kx_engine_cascade_key {
  uint32_t sheets;
  int64_t parses;
  double viewport_w, viewport_h;
  // 1 when a collected sheet has @container rules.
  int32_t containers;
  // 1 for the table a relayout returned (kx_page_relayout::key_out): with
  // `containers` it may come from the pass styled against query containers,
  // and is never handed to a relayout again.
  int32_t laid_out;
};

// A caret and the other end of its selection: byte offsets into the
// focused element's editable text. Layout draws the caret at `caret` and
// selects up to `anchor`, so the caret stays at the moving end.
struct kx_caret_pair {
  uint64_t caret;
  uint64_t anchor;
};

// One relayout of a page; everything is borrowed for the call but `given`.
struct kx_page_relayout {
  kx_node *document;
  const char *base_url;     // the page's URL: sheets, images and fonts resolve against it
  double viewport_width;    // the view's width, CSS px
  double viewport_height;   // CSS px; 0 or less: three quarters of the width
  double text_zoom;         // 0 or less means 1
  kx_image_cache *images;   // or NULL
  kx_anim *anim;            // or NULL
  kx_js *js;                // or NULL; with one, the results are handed to it
  kx_engine_sheets *sheets; // the page's kept sheets
  // The page's style record. The relayout keeps in it the viewport the
  // page was laid out at (widened by a meta viewport) and the document:
  // this record is where scripts and painting read the page's viewport.
  kx_style_env *style_env;
  kx_node *focus;           // focused editable element, or NULL
  kx_caret_pair caret;
  // A style table of kx_engine_compute_cascade made for this document since
  // which nothing of the document, its attributes or its sheets changed
  // (owned by the call from then on), with what it was computed over; or
  // NULL. When the same sheets are collected again and the viewport is the
  // same, that table is the one returned instead of a new one.
  GHashTable *given;
  const kx_engine_cascade_key *given_key;
  // Or NULL: receives what the returned table was computed over, so that a
  // later relayout may be given it back (not under @container rules).
  kx_engine_cascade_key *key_out;
  kx_render_resolve_fn resolve_url;        // or NULL: resolved against base_url
  kx_render_font_allowed_fn font_allowed;  // or NULL: every font allowed
  void *hook_data;                         // handed to both
};
// Collects the page's sheets, styles and lays the document out, stores the
// new box tree (owned, kx_box_free) in *root and returns the new style
// table (owned). The caller has withdrawn and freed the previous pair.
// A NULL record or root slot does nothing and returns NULL (freeing a
// given table).
GHashTable *kx_engine_relayout(const kx_page_relayout *page, kx_box **root);
