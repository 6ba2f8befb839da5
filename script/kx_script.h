// Public interface of the script host, as far as other subsystems call it:
// whoever runs a page's relayout hands each new style table and box tree to
// the page's script context (through the render pipeline's delivery
// callbacks, which keep the order and timing these calls need).
//
// NOTE: these are the interim forms (no-ops) until the script host exists.
// The signatures are the final ones.
//
// Everything here runs on the main thread.
#pragma once

#include <glib.h>
#include <stdint.h>

#include "core/kx_core.h"

struct kx_box;
struct kx_image_cache;

// The script context of one page (opaque here).
struct kx_js;

// Stores the borrowed style table (or NULL) for computed-style queries; the
// context never frees it. A NULL context does nothing.
void kx_js_set_style_table(kx_js *context, GHashTable *styles);
// Stores the borrowed root box (or NULL) for geometry queries, empties the
// node-to-box cache when the root changed, refreshes the window metrics
// and, with a root, computes IntersectionObserver and ResizeObserver
// entries and runs their callbacks (page scripts). Called after
// kx_js_set_style_table, never before. A NULL context does nothing.
void kx_js_set_layout_root(kx_js *context, kx_box *root);

// ---------------------------------------------------------------------------
// Context life, callbacks and entry points used by the headless runner
// (interim: kx_js_new returns NULL, so callers run pages without scripts;
// every other call does nothing and answers 0 or NULL)
// ---------------------------------------------------------------------------

// Shell callbacks; each may be NULL. `line` and `url` are borrowed.
typedef void (*kx_js_log_cb)(const char *line, void *user_data);
typedef void (*kx_js_mutated_cb)(void *user_data);
typedef void (*kx_js_navigate_cb)(const char *url, int reload, void *user_data);
typedef void (*kx_js_form_submit_cb)(kx_node *form, kx_node *submitter, void *user_data);
typedef void (*kx_js_layout_flush_cb)(void *user_data);

// Returns owned (kx_js_free), or NULL when no context can be made.
kx_js *kx_js_new(kx_js_log_cb log_cb, void *log_ud, kx_js_mutated_cb mutated_cb, void *mutated_ud,
                 kx_js_navigate_cb navigate_cb, void *navigate_ud);
void kx_js_free(kx_js *js);
void kx_js_set_form_submit_cb(kx_js *js, kx_js_form_submit_cb cb, void *user_data);
void kx_js_set_layout_flush_cb(kx_js *js, kx_js_layout_flush_cb cb, void *user_data);
// Borrows the cache.
void kx_js_set_image_cache(kx_js *js, kx_image_cache *cache);
// Installs the document whose root is given under `url` and runs its scripts.
void kx_js_run_scripts_in_doc(kx_js *js, kx_node *root, const char *url);
// Returns owned (g_free): the text of the result, or NULL.
char *kx_js_eval_source(kx_js *js, const char *source, const char *name);
// The DOM-mutated flag, cleared by the call (0 for NULL).
int kx_js_consume_mutated(kx_js *js);
// One frame tick; 1 when it did work.
int kx_js_run_animation_frame(kx_js *js);
void kx_js_fire_media_load_events(kx_js *js, kx_box *root);
// Event dispatch: each returns 1 when a handler ran and sets *prevented
// (when given) to the event's defaultPrevented.
int kx_js_dispatch_event(kx_js *js, kx_node *node, const char *type, int *prevented);
int kx_js_dispatch_key_event(kx_js *js, kx_node *node, const char *type, const char *key,
                             const char *code, int key_code, int shift, int ctrl, int alt,
                             int meta, int *prevented);
void kx_js_set_focused_node(kx_js *js, kx_node *element);
void kx_js_details_toggle_open(kx_js *js, kx_node *details, int opening);

// One drag operation with its DataTransfer object.
struct kx_js_drag_session;
// Returns owned (kx_js_drag_session_free), or NULL.
kx_js_drag_session *kx_js_drag_session_new(kx_js *js);
void kx_js_drag_session_set_data(kx_js_drag_session *session, const char *format,
                                 const char *data);
void kx_js_drag_session_free(kx_js_drag_session *session);
int kx_js_dispatch_drag_event(kx_js *js, kx_js_drag_session *session, kx_node *node,
                              const char *type, int button, int buttons, int shift, int ctrl,
                              double client_x, double client_y, double page_x, double page_y,
                              int alt, int meta, kx_node *related, int *prevented);
