// The script context record (`kx_js`): every field of one page's script
// context. Only the script host and the libraries that keep their own state
// in the record and are installed into it (the DOM bindings, the Web APIs
// and the graphics APIs) include this header; the page pipeline, the
// headless runner and the shell see `kx_js` only as the incomplete type of
// script/kx_script.h and ask its functions.
#pragma once

#include "script/kx_script.h"

// ---------------------------------------------------------------------------
// The script context record
// ---------------------------------------------------------------------------
// One answer of the selector-query cache (bindings/collections.cpp).
struct kx_qcache_slot {
  kx_node *root;        // borrowed; only compared, never read
  char *key;            // owned copy of the question's text
  uint64_t generation;  // dom_generation when stored
  JSValue value;        // owned reference to the answer
  int32_t kind;         // the question's kind byte
  int32_t in_use;
};

// One zero-filled record per shown page, owned by the tab (or the headless
// page engine). The script host and the DOM bindings read and write its
// fields directly; fields of services not built yet join the record with
// those services. Borrowed node fields never outlive their node: the
// context's node free hook clears every field that names a node being
// freed, and fields that must survive a node's removal hold its wrapper.
struct kx_js {
  JSRuntime *runtime;  // owned; its opaque points back to this record
  JSContext *context;  // owned; its opaque points back to this record

  kx_js_log_cb log_cb;
  void *log_ud;
  kx_js_mutated_cb mutated_cb;
  void *mutated_ud;
  kx_js_navigate_cb navigate_cb;
  void *navigate_ud;
  kx_js_scroll_to_cb scroll_to_cb;
  void *scroll_to_ud;
  kx_js_form_submit_cb form_submit_cb;
  void *form_submit_ud;
  kx_js_soft_nav_cb soft_nav_cb;
  void *soft_nav_ud;
  kx_js_repaint_cb repaint_cb;
  void *repaint_ud;
  kx_js_layout_flush_cb layout_flush_cb;
  void *layout_flush_ud;
  // Brings only the style table up to date (computed-style reads that need
  // no boxes); NULL: they flush the layout instead.
  kx_js_layout_flush_cb style_flush_cb;
  void *style_flush_ud;
  int32_t layout_flush_guard;  // 1 while the layout- or style-flush callback runs
  kx_js_clipboard_write_cb clipboard_write_cb;
  void *clipboard_write_ud;
  kx_js_frame_request_cb frame_request_cb;
  void *frame_request_ud;
  kx_js_scroll_view_cb scroll_view_cb;
  void *scroll_view_ud;

  JSValue history_state;   // owned; null at creation
  uint32_t history_length; // 1 at creation

  char *document_url;       // owned; NULL before the first install
  kx_node *document_root;   // borrowed; cleared when the node is freed
  kx_node *current_script;  // borrowed; cleared when the node is freed
  int32_t dom_mutated;      // set by every script-visible change

  GHashTable *style_table;        // borrowed
  kx_style_env *style_env;        // borrowed: the page's style record, or NULL
  kx_box *layout_root;            // borrowed
  kx_image_cache *image_cache;    // borrowed
  // Owned parentless kx_node subtrees -> 1 + layout_withdrawals at the time
  // they were added (see kx_js_collect_detached).
  GHashTable *detached;
  uint64_t layout_withdrawals;  // times a layout root was withdrawn (set to NULL)
  int32_t layout_given;         // 1 once a layout root was set or withdrawn
  GHashTable *wrapper_pins;       // kx_node* -> JSObject* (one counted reference each)
  const kx_csp_policy *csp;       // borrowed
  GCancellable *fetch_cancellable;  // borrowed: ends the page's script fetches, or NULL
  // Answers of the document's script prefetch by request (URL, mode and
  // credentials), each owned until its script's run takes it (install.cpp).
  GHashTable *prefetched_scripts;
  char *referrer;                 // owned; NULL reads as ""
  int32_t ready_state;            // 0 loading, 1 interactive, 2 complete

  int64_t budget_deadline;  // monotonic us; 0 when none
  int64_t hard_deadline;    // monotonic us; 0 when none
  int32_t halted;           // once set, never cleared
  int32_t in_pump;          // 1 while the interrupt handler pumps the main loop
  int32_t script_depth;     // classic or module evaluations in progress
  int64_t last_pump;        // monotonic us
  int64_t last_detached_collection;  // monotonic us; 0 before the first

  int64_t creation_time;  // monotonic us
  double time_origin;     // ms since the Unix epoch

  GHashTable *console_counters;  // label (owned) -> count (GINT_TO_POINTER)
  GHashTable *console_timers;    // label (owned) -> owned int64_t start (monotonic us)

  uint64_t dom_generation;  // advanced by every tree or id/class change

  // Host bookkeeping.
  int32_t entry_depth;  // host calls into the engine now running (entries, drains, evaluations)
  int32_t closing;      // kx_js_free was called while entry_depth > 0: detached from its page,
                        // freed from an idle after the outermost exit
  guint free_source;    // the idle that frees a closing context; 0 before it is added
  guint node_hook_id;   // the context's node free hook
  GPtrArray *pending_rejections;  // kx_js_rejection*: rejected promises without a handler yet

  // Events (events.cpp).
  GPtrArray *listeners;      // owned kx_listener*, registration order, every node of the page
  int32_t listener_depth;    // node invocations in progress, nested dispatches included
  int32_t listener_atoms_ready;
  JSAtom listener_atoms[5];  // capture, once, signal, passive, aborted
  JSAtom keys[KX_JS_KEY_COUNT];  // engine-private keys (keys.cpp); JS_ATOM_NULL until first used

  // Document install and script execution (install.cpp).
  char *partition_key;           // owned; the document's origin, or "opaque://N"; NULL before
  uint64_t opaque_partitions;    // opaque partition keys handed out so far
  GHashTable *session_stash;     // owned: partition key -> owned kx_storage_area*
  GPtrArray *deferred_subtrees;  // borrowed kx_node*: inserted subtrees waiting for depth 0
  GPtrArray *inserted_scripts;   // owned kx_inserted_script*: inserted scripts run later
  guint inserted_source;         // the main-loop source that runs the ready ones; 0 when none
  int32_t inserted_wait;         // 1 while the load event waits for inserted scripts
  int32_t microtask_hold;        // above 0: evaluations leave the microtasks to their caller
  int32_t upgrade_defer_depth;   // custom-element upgrades wait while above 0
  int32_t module_hooks_ready;    // the module loader is installed on the runtime
  // Timers, animation frames and media loads (timers.cpp).
  GHashTable *timers;            // id (GINT_TO_POINTER) -> owned kx_timer*
  uint32_t last_timer_id;        // ids start at 1
  int32_t timer_nesting_level;   // nesting level of the timer callback now running
  GArray *raf_queue;             // kx_raf_entry in request order; runs at the next frame
  int32_t last_raf_id;           // ids start at 1
  int64_t raf_time_origin;       // monotonic us of the first request; 0 before it
  int64_t frame_time;            // monotonic us: start of the frame being run
  GHashTable *image_loads;       // kx_node* -> owned kx_js_image_load*; made on first use
  GPtrArray *iframe_queue;       // iframe elements (borrowed) to load at the next frame
  int32_t iframe_script_depth;   // iframe documents whose scripts are running
  guint media_hook_id;           // node free hook dropping freed nodes' loads and queue entries

  // Storage objects and local-storage persistence (storage.cpp).
  kx_storage_area *local_storage;    // owned; the items of `ls_origin`
  kx_storage_area *session_storage;  // owned; never written to disk
  char *ls_origin;        // owned origin whose items are loaded; NULL when none
  char *ls_path;          // owned file of `ls_origin`; NULL when none
  int32_t ls_dirty;       // localStorage changed since its last write
  guint ls_flush_timer;   // pending write-behind source; 0 when none
  int32_t ls_disabled;    // local storage is off in the configuration
  int32_t ls_keep_file;   // `ls_path` was not read whole nor kept aside: never written over
  // The performance timeline (webapi/win_perf.cpp) and the document-root
  // stack (win_window.cpp).
  GPtrArray *perf_entries;        // owned kx_perf_entry*, oldest first, at most 256
  GPtrArray *perf_observers;      // owned kx_perf_observer*, creation order
  int32_t perf_drain_scheduled;   // 1 while the observer delivery job is queued
  int32_t perf_next_observer_id;  // ids of PerformanceObserver objects start at 1
  GPtrArray *doc_root_stack;      // kx_node* (borrowed) saved by __kxDocEnter
  // Small built-in scripts compiled once per context on first use:
  // "<getComputedStyle>", "<url-helper>", "<usp-helper>" (functions, owned
  // when the flag is 1; a failed compile is retried at the next use).
  JSValue win_helpers[3];
  int32_t win_helpers_compiled[3];
  // Collections and selector queries (bindings/collections.cpp). The query
  // cache answers a repeated question only while dom_generation is the
  // one it was stored under; the slots and the prototypes are released at
  // teardown.
  kx_qcache_slot query_cache[16];
  int32_t query_cache_next;  // ring index of the slot taken next
  JSValue list_protos[3];    // owned once made: live NodeList, HTMLCollection, static list
  // Networked Web APIs (webapi/net_*.cpp) and the node constructors. Lists
  // and tables are made on first use; teardown detaches what is in flight,
  // so a completion that arrives after the context is gone only frees.
  GPtrArray *fetches;         // in-flight fetch records (their completion frees them)
  GHashTable *fetch_aborts;   // abort id (GUINT_TO_POINTER) -> in-flight fetch record
  uint32_t last_abort_id;     // ids start at 1
  GPtrArray *xhr_sends;       // in-flight XMLHttpRequest sends (their completion frees them)
  GPtrArray *websockets;      // sockets not closed yet (each holds its object)
  GPtrArray *file_reads;      // pending FileReader completions (idle sources)
  GPtrArray *signal_timers;   // pending AbortSignal.timeout timers
  GHashTable *blob_urls;      // blob URL (owned) -> owned blob entry
  uint64_t blob_counter;      // advanced by every createObjectURL
  JSValue body_consumer_fn;   // "<body-consumer>" attach function, when ready
  int32_t body_consumer_ready;
  JSValue formdata_fn;        // "<formdata>" finishing function, when ready
  int32_t formdata_ready;
  // IndexedDB (webapi/idb.cpp): the open transactions' connections, and the
  // temporary folder that holds the databases of opaque documents (removed
  // with the context).
  GHashTable *idb_txns;   // handle (GUINT_TO_POINTER) -> owned kx_idb_db*; made on first use
  uint32_t idb_last_txn;  // handles start at 1
  char *idb_temp_dir;     // owned; NULL until an opaque document opens a database
  GQueue *idb_tasks;      // owned JSValue* functions of the API script's tasks, in order
  GHashTable *idb_checked;  // owned: database path -> sound (1) or damaged (2) once checked
  guint idb_task_source;  // main-loop source running them; 0 when none
  int32_t idb_closed;     // 1 once torn down: nothing opens or queues any more
  // Recorded mutations and custom elements (mutations.cpp,
  // custom_elements.cpp). Made on first use; released at teardown.
  GPtrArray *mut_observers;      // kx_mut_observer* in creation order (finalizers remove)
  int32_t mut_drain_scheduled;   // 1 while the record delivery job is queued
  GHashTable *ce_registry;       // lower-case name (owned) -> owned definition record
  GHashTable *ce_pending;        // name (owned) -> GPtrArray of owned resolve functions
  JSValue ce_constructing;       // wrapper whose upgrade constructor runs (borrowed), or undefined
  int32_t ce_attr_depth;         // attribute callbacks are skipped while above 0
  // Layout geometry and layout observers (layout_observers.cpp). The box
  // lookup table describes the tree box_cache_root only; it is emptied
  // whenever the layout root is replaced.
  GHashTable *box_cache;        // kx_node* -> kx_box* (both borrowed); made on first build
  GHashTable *run_cache;        // kx_node* -> the run holding its anchor; built with box_cache
  kx_box *box_cache_root;       // borrowed; the tree the table was built for
  kx_box *box_search_root;      // borrowed; start of the last uncached searches
  int32_t box_search_count;     // searches from box_search_root so far
  GPtrArray *io_observers;      // owned kx_io_observer*, creation order
  GPtrArray *resize_observers;  // owned JSValue* (one reference each), first-observe order
  // Focus, the top layer and the shell's selection (focus.cpp). The node
  // fields are borrowed, cleared when their node is freed and reset by a
  // document install.
  kx_node *focused_node;        // the element that has focus, or NULL
  kx_node *active_modal;        // the topmost open modal dialog, or NULL
  kx_node *focus_restore;       // focused when the first modal dialog opened, or NULL
  char *selection_text;         // owned; NULL reads as ""
  int32_t selection_active;     // 1 while the shell has a selection
  double selection_bounds[4];   // x, y, width, height of the selection's rectangle
  // Canvas drawing states (graphics/): kx_node* (borrowed) -> owned state
  // record, made on first use and destroyed by the graphics teardown.
  GHashTable *canvases;
  guint canvas_hook_id;  // node free hook dropping freed canvases' records
  int64_t canvas_bytes_made;  // bitmap bytes made since canvases were last collected
};

// One listener registered on a node (the window and the document register
// on the document root). Records are freed only by kx_listeners_sweep at
// invocation depth 0; removal while a dispatch runs clears `type` only.
struct kx_listener {
  kx_node *node;    // borrowed; its listeners are removed when it is freed
  char *type;       // owned; NULL once removed (waits for the sweep)
  JSValue callback; // owned: a function, or an object with handleEvent
  JSValue signal;   // owned: the AbortSignal object, or null
  int32_t capture;  // 0 or 1
  int32_t once;     // 0 or 1
};
