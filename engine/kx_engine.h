// Public interface of the page pipeline (library kx_engine): how a page is
// styled and laid out, the same for the browser's tabs and the headless
// runner, so that a page renders the same in both by construction. Its
// kept sheets with their @import expansion, the cascade, the one relayout
// entry, keyframes, the sub-resource checks of a page, and the fetches
// that the runner and the kept sheets wait for within a page's budget.
//
// Everything here runs on the main thread. Fetches wait in a loop of a
// main context of their own, so nothing else of the process runs meanwhile.
#pragma once

#include <glib.h>
#include <stdint.h>

#include "layout/kx_layout.h"
#include "net/kx_net.h"

struct kx_node;
struct kx_stylesheet;
struct kx_csp_policy;
struct kx_style_env;
struct kx_js;
struct kx_anim;
struct kx_image_cache;

// ---------------------------------------------------------------------------
// Fetches within a page's budget (engine.cpp)
// ---------------------------------------------------------------------------

// What a page may spend waiting for its sub-resources, all waits together:
// a page whose servers never answer stops waiting after about one
// request's time limit, not after one limit per sub-resource. Zero-filled
// means spent.
struct kx_engine_budget {
  int64_t left_us;
};
// The allowance of one page: one request's time limit.
#define KX_ENGINE_PAGE_BUDGET_US ((int64_t)KX_NET_DEFAULT_TIMEOUT_SECONDS * 1000000)

// Fetches a page's document as a GET through the request queue and waits
// for it. initiator: the page that started the navigation (a link, a form,
// a script), which the request names as its initiator while the document
// stays first-party, or NULL for an address the user gave. Returns owned
// (kx_response_free), or NULL with *error set (when error is not NULL).
kx_response *kx_engine_fetch_blocking(const char *url, const char *initiator, GError **error);

// What a sub-resource is for: its Accept line and its request's
// destination. A document is a top-level load: a navigation of its
// initiator's page (mode KX_REQUEST_NAVIGATE), or the user's own without an
// initiator.
enum kx_engine_dest : int32_t {
  KX_ENGINE_DEST_DOCUMENT = 0,
  KX_ENGINE_DEST_STYLE = 1,
  KX_ENGINE_DEST_IMAGE = 2,
};

struct kx_engine_request {
  const char *url;        // borrowed, absolute; NULL: skipped
  kx_engine_dest dest;
  kx_response *response;  // out: owned, or NULL with `error`
  GError *error;          // out: owned, or NULL
  int32_t image_mode;     // the kx_image_mode of an image's or a sheet's
                          // crossorigin: CORS-mode ones go as a page script's
                          // request of that credentials mode
};
// Asks for every request at once through the request queue, on behalf of
// `initiator` (the page: its Referer, Sec-Fetch-Site and cookie rules), and
// waits for all of them in a loop of a main context of its own (nothing
// else runs meanwhile). With a budget, the wait is charged to it, and
// requests still running when it is spent are cancelled; a spent budget
// asks for nothing. Returns the number of requests asked for. Results go
// into the records; free them with kx_engine_requests_clear.
int kx_engine_fetch_group(kx_engine_request *requests, size_t count, const char *initiator,
                          kx_engine_budget *budget);
void kx_engine_requests_clear(kx_engine_request *requests, size_t count);

// A cancellable cancelled (from a thread of its own) once the budget runs
// out, for waits the engine does not run itself; stopping it charges the
// time since the start to the budget. A NULL or spent budget gives a
// cancellable cancelled at once. Returns owned (kx_engine_guard_stop).
struct kx_engine_guard;
kx_engine_guard *kx_engine_guard_start(kx_engine_budget *budget);
// Borrowed; valid until the guard stops. NULL guard gives NULL.
GCancellable *kx_engine_guard_cancellable(kx_engine_guard *guard);
void kx_engine_guard_stop(kx_engine_guard *guard);  // NULL does nothing

// One image of a group (kx_engine_fetch_image_group), decoded: `index` is
// its place in the group's URLs, `url` its URL (borrowed), `response` the
// answer it was decoded from (borrowed for the call). The callee takes the
// texture's reference (kx_texture_unref when it keeps none).
typedef void (*kx_engine_image_cb)(void *data, size_t index, const char *url, kx_texture *texture,
                                   int32_t width, int32_t height, const kx_response *response);
// Asks for the images at every URL of `urls` (borrowed, absolute; NULL
// entries are skipped) at once, as kx_engine_fetch_group does on behalf
// of `initiator` within `budget`, and decodes each answer that has a body:
// `on_image` gets every picture that decoded, in the order of `urls`.
// Returns the number of requests asked for.
int kx_engine_fetch_image_group(const char *const *urls, size_t count, const char *initiator,
                                kx_engine_budget *budget, kx_engine_image_cb on_image,
                                void *data);

// Fetches, all at once, and decodes every image and background image of
// the tree not yet in the cache (initiator: the base URL), within the page's
// budget (NULL: no limit). Returns the number of images it asked for.
int kx_engine_fetch_images(kx_box *root, const char *base_url, kx_image_cache *images,
                           kx_engine_budget *budget);

// ---------------------------------------------------------------------------
// Sheet links and sub-resource checks (engine_sheets.cpp, page_checks.cpp)
// ---------------------------------------------------------------------------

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

// ---------------------------------------------------------------------------
// The page's kept sheets (engine_sheets.cpp)
// ---------------------------------------------------------------------------

// The sheets of one page kept across layouts, with the page's bytes cache.
// A style element's parse is kept under its text and scope, a link's under
// its absolute URL, its scope and the bytes of its answer; the list of the
// page's style and link elements is kept while the DOM generation of the
// page's script context stays the same. Each sheet comes after the sheets
// it imports: imports whose media match are resolved against the sheet's
// URL, read once per expansion and followed eight levels deep; an import
// naming a layer is put in that layer. Linked sheets and imports are asked
// for on behalf of the page (the base URL of the collection), all the
// imports of one sheet together, each wait in a main context of its own and
// charged to the page's budget, so a chain of slow sheet servers keeps the
// caller waiting at most the budget (plus about a second for requests being
// cancelled). Belongs to one page.
struct kx_engine_sheets;
// Returns owned (kx_engine_sheets_free).
kx_engine_sheets *kx_engine_sheets_new(void);
void kx_engine_sheets_free(kx_engine_sheets *kept);
// Appends the page's sheets in document order, each after the sheets it
// imports, to `sheets` (borrowed kx_stylesheet *: valid until the next
// collection or kx_engine_sheets_free) and, when `scopes` is not NULL, the
// shadow root each is confined to (kx_node *, NULL for the whole document)
// at the same positions. Parses only what changed since the last
// collection; parses no collection took any more are dropped. Media
// attributes and imports are matched against `env` (NULL: the defaults).
// js may be NULL (the elements are then found again every time); a NULL
// record or array does nothing.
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
  // An import or linked sheet that could not be read: its URL and why
  // ("HTTP 404", the network's error text); cancelled requests are not
  // reported.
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

// ---------------------------------------------------------------------------
// Styles and layout (engine.cpp)
// ---------------------------------------------------------------------------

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

// The viewport height of a page laid out at `width`: `height` when it is
// above 0, else the default, three quarters of the width. Every host's
// default height (the runner's, a tab's before its view has a size) is
// this one.
double kx_engine_viewport_height(double width, double height);
// Sets the page's record to the viewport it is laid out at: `width` as a
// meta viewport may widen it (kx_render_layout_width), and `height` (0 or
// below: kx_engine_viewport_height's default); and names `document` in it.
// Returns the width laid out at, also for a NULL `env` (which is left
// alone).
double kx_engine_set_page_viewport(kx_style_env *env, kx_node *document, double width,
                                   double height);

// Collects the sheets and returns owned (g_hash_table_destroy): the style
// table of kx_css_compute_scoped over them, against the record's viewport
// as it stands. Fills *key when key is not NULL.
GHashTable *kx_engine_compute_cascade(kx_node *document, const char *base_url,
                                      kx_engine_sheets *kept, const kx_js *js,
                                      kx_style_env *style_env, kx_engine_cascade_key *key);
// Loads every collected sheet's @keyframes into the animation state.
void kx_engine_load_keyframes(const kx_style_env *env, kx_anim *anim, kx_node *document,
                              const char *base_url, kx_engine_sheets *kept, const kx_js *js);
// Feeds every (node, style) pair of the table to the animation state at
// `now` (monotonic microseconds) and prunes it.
void kx_engine_anim_observe(const kx_style_env *env, kx_anim *anim, GHashTable *styles,
                            int64_t now);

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
  double viewport_height;   // CSS px; 0 or less: kx_engine_viewport_height's default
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
// Finds the width the page is laid out at (its meta viewport read once),
// collects the page's sheets against it, styles and lays the document out,
// stores the new box tree (owned, kx_box_free) in *root and returns the new
// style table (owned). The caller has withdrawn and freed the previous
// pair. A NULL record or root slot does nothing and returns NULL (freeing a
// given table).
GHashTable *kx_engine_relayout(const kx_page_relayout *page, kx_box **root);
