// Private to the browser shell: the tab record, the shell's process-wide
// values, and the functions the shell's files share. Tests include it;
// nothing else does. Everything here runs on the GTK main thread, except
// the watchdog's hang monitor thread, which reads only the heartbeat.
#pragma once

#include <gtk/gtk.h>
#include <stdint.h>

#include "core/kx_core.h"
#include "engine/kx_engine.h"
#include "layout/kx_layout.h"
#include "net/kx_net.h"
#include "render/kx_render.h"
#include "resources/kx_resources.h"
#include "script/kx_script.h"
#include "shell/kx_shell.h"
#include "style/kx_style.h"

// ---------------------------------------------------------------------------
// Tab record
// ---------------------------------------------------------------------------

// Load stages of a tab's indicator.
enum kx_load_stage : int32_t {
  KX_STAGE_IDLE = 0,
  KX_STAGE_CONNECTING = 1,
  KX_STAGE_FETCHING = 2,
  KX_STAGE_PARSING = 3,
  KX_STAGE_STYLING = 4,
  KX_STAGE_SCRIPTING = 5,
  KX_STAGE_RENDERING = 6,
  KX_STAGE_DONE = 7,
};

// How a load changes the history: a new navigation drops the entries after
// the current one and appends; a traversal or reload pushes nothing.
enum kx_load_mode : int32_t {
  KX_LOAD_NAVIGATE = 0,
  KX_LOAD_TRAVERSE = 1,
};

// One browser tab: its widgets, its history, the page it shows and the
// timers of its pipeline. Allocated zero-filled by kx_browser_construct_tab,
// freed by on_window_destroy. Widgets are borrowed from their GTK parents.
struct kx_window {
  uint32_t id;  // process-wide, from 1; key of the id table
  GtkApplicationWindow *shell;
  GtkWidget *page_box;  // the tab's page in the shell's stack
  GtkWidget *tab_box;   // the tab's entry in the tab strip
  GtkWidget *tab_icon;
  GtkWidget *tab_label;
  int32_t favicon_shown;
  GtkWidget *url_entry;
  GtkWidget *back_button, *forward_button, *home_button, *reload_button, *about_button,
      *console_button, *bookmarks_button, *settings_button;
  GtkWidget *go_button, *stop_button;
  GtkWidget *stage_stack;  // "idle" and "busy"
  GtkWidget *spinner;
  GtkWidget *stage_icons;  // one icon page per stage
  int32_t stage;
  guint stage_timer;
  GtkWidget *logo_image;
  guint logo_timer;
  int32_t logo_frame;
  GtkWidget *content_stack;  // "text" and "render"
  GtkWidget *source_view;
  GtkWidget *drawing_area;  // the page view (page_view.cpp): as large as the view, scrollable
  GtkAdjustment *vadjustment;
  GtkWidget *caret_layer;     // laid over the page view; shows the caret alone
  kx_paint_caret caret_place;  // where the last paint of the view found the caret
  guint frame_tick;            // the page view's tick callback while the page wants frames; 0 when none
  int64_t frames_until_us;     // monotonic time until which a DOM change keeps the tick running
  kx_box *root;          // owned box tree
  GHashTable *styles;    // owned style table
  kx_node *document;     // owned document tree
  // Text editing of the focused form control.
  kx_node *focused;           // borrowed: the focused form control, or NULL
  // The iframe of the frame of another origin the user last pressed in, or
  // NULL: the keys scroll its document and reach no script of the page. Only
  // compared with the nodes of the tab's boxes, never read.
  const kx_node *key_frame;
  char *value_at_focus;       // owned: its value when it was focused
  uint64_t caret;             // caret byte offset in the focused control's value
  uint64_t anchor;            // selection anchor byte offset in that value
  GtkIMContext *im_context;   // owned reference
  guint caret_timer;          // caret blink
  guint refresh_timer;        // pending meta refresh
  guint image_retry_timer;    // pending retry of failed images
  int32_t caret_visible;      // blink phase
  GCancellable *load_cancellable;  // owned: the page fetch in flight
  uint32_t nav_serial;             // bumped by every page fetch and by stop
  int32_t view_mode;               // 0 page, 1 source text, 2 DOM dump, 3 box-tree dump
  GPtrArray *history;              // owned URL strings
  int32_t history_index;           // -1 when empty
  char *body;                      // owned page source as UTF-8
  uint64_t body_len;
  char *content_type;              // owned
  int32_t script_modified;  // the document was changed by script or input since it was shown
  int32_t tree_stale;       // the document changed since the tree was laid out (a relayout is due)
  char *fragment;           // owned: fragment still to be scrolled to
  // The page's fragment whose target the view follows through later
  // layouts (the page's scripts change it after the load) until someone
  // else moves the view: owned, or NULL; the offset the view was left at
  // for it; and 1 until it was first scrolled to.
  char *view_anchor;
  double view_anchor_at;
  int32_t view_anchor_pending;
  char *pending_url;        // owned: restored tab, loaded on first activation
  kx_csp_policy *policy;    // owned content security policy of the page
  double zoom;
  double zoom_at_gesture_start;
  GtkWidget *find_revealer, *find_entry, *match_label, *match_case_toggle;
  int32_t match_case;
  kx_box *current_match;   // borrowed: run of the current find match
  char *find_text;         // owned
  kx_image_cache *images;  // owned for the tab's life
  kx_video_cache *videos;  // owned for the tab's life
  kx_js *js;               // owned page script context, or NULL
  kx_anim *anim;           // owned for the tab's life
  void *pdf_document;      // always NULL: there is no PDF viewer
  kx_selection selection;
  // Target of the context menu.
  char *menu_link, *menu_image, *menu_selected_text, *menu_media_url;  // owned
  int32_t menu_media_is_video, menu_media_is_stream;
  double drag_start_x, drag_start_y;
  double pointer_x, pointer_y;  // last pointer position
  kx_node *hover;               // borrowed: element under the pointer
  // HTML drag and drop.
  kx_node *drag_source, *drag_target;  // borrowed
  kx_js_drag_session *drag_session;    // owned; freed before the script context
  int32_t drag_active, drop_accepted;
  // Style sheets of the page: its kept sheets (the answers of its linked
  // sheets handed in), what blocking import fetches may still wait, and
  // the requests of its linked sheets.
  kx_engine_sheets *kept_sheets;  // owned, made on first use (kx_window_sheets)
  kx_engine_budget import_budget;
  GHashTable *requested_sheets;   // set of owned URL strings already requested
  GCancellable *sub_cancellable;  // owned: the page's outstanding sheet requests
  int32_t pending_sheets;         // requested sheets not answered yet
  int32_t busy;
  int32_t first_paint_released;  // first paint made, or the last pending sheet answered
  int64_t layout_time_us;
  guint relayout_timer;
  int32_t frame_mutated;  // set by the mutated callback while the frame tick runs animation frames
  int32_t dirty;        // lay out again at the next draw
  double layout_width;  // CSS px of the last layout, 0 before
  // The tab's developer window.
  GtkWidget *dev_window;  // held through a weak pointer
  GtkWidget *dev_notebook;
  GtkTextBuffer *console_buffer;
  GtkWidget *console_entry;
  GtkTextBuffer *profiler_buffer;
  GtkWidget *profiler_start_button, *profiler_samples_spin, *profiler_interval_spin,
      *profiler_status_label;
  int32_t profiling;
  GtkTextBuffer *debug_log_buffer;
  uint32_t debug_log_subscription;  // 0 when none
  kx_style_env style_env;  // the page's style record
  int64_t first_frame_us;  // monotonic time of the first painted frame of a page, 0 before
};

// Tokens that asynchronous requests carry instead of the tab.
struct kx_load_token {
  uint32_t tab_id;
  uint32_t nav_serial;  // after the increment made for this fetch
  int32_t pushed_entry;  // 1 + index of the history entry this load appended; 0 when none
};

// An external style sheet's request.
struct kx_sheet_token {
  uint32_t tab_id;
  char *url;        // owned, absolute
  char *integrity;  // owned, or NULL
  int cors;         // asked in CORS mode (crossorigin): used only when the answer opens to the page
};

// The save dialog of a download.
struct kx_download_token {
  uint32_t tab_id;
  GBytes *body;
  char *final_url;  // owned; "" when none
};

// A pending meta refresh; freed by kx_refresh_ctx_free when its timer
// source is destroyed.
struct kx_refresh_ctx {
  kx_window *tab;  // borrowed
  char *url;       // owned target
};

// The shell's process-wide values (main thread only).
struct kx_shell_globals {
  int32_t recovery_done;
  uint32_t tab_id_counter;
  int32_t screenshot_interval, screenshot_delay, screenshot_count;
  char *home_url;       // owned; "" when none
  GHashTable *id_table;  // tab id -> kx_window; made with the first tab
  char *session_path;   // owned, or NULL
  GFileMonitor *bookmarks_monitor;
  char *start_url;        // owned, or NULL
  GPtrArray *closed_tabs;  // owned URL strings, oldest first, at most 32
  char *screenshot_path;   // owned, or NULL
  int32_t prefer_dark;     // colour scheme given to pages (0 light, 1 dark)
  int32_t reduce_motion;   // motion preference given to pages
  int64_t start_us;        // monotonic time the process entered main
};
extern kx_shell_globals g_shell;

#define KX_CLOSED_TABS_MAX 32

// Tab record accessors.
const char *kx_app_home_url(void);
void kx_app_set_home_url(const char *url);
double kx_layout_viewport(void);
const char *kx_window_current_url(kx_window *tab);
char *kx_window_current_title(kx_window *tab);  // owned, or NULL
void kx_window_set_status(kx_window *tab, const char *format, ...) G_GNUC_PRINTF(2, 3);
// Tests: the observer (NULL: none) gets every status text (borrowed).
typedef void (*kx_status_observer_fn)(kx_window *tab, const char *text);
void kx_window_set_status_observer(kx_status_observer_fn observer);
kx_window *kx_window_for_id(uint32_t id);
void kx_window_clear_cache(kx_window *tab);
// Withdraws the box tree and the style table from the script context and
// frees them; the selection and the find match in the tree are forgotten.
void kx_window_drop_tree(kx_window *tab);

// Zoom (zoom_drag.cpp): the same document is laid out again at the new
// zoom, with its script context, its form state and the focused input; the
// view keeps the place of the page it showed at its top.
void kx_window_after_zoom(kx_window *tab);

// Tab page widgets (tab_widgets.cpp).
// The icon of a name, falling back to a standard symbolic icon for the
// browser's own names; returns owned (g_object_unref).
GIcon *kx_icon(const char *name);
GtkWidget *kx_icon_image(const char *name);
GtkWidget *kx_icon_button(const char *name);
void kx_window_build_toolbar(kx_window *tab, GtkWidget *toolbar, const char *home_url);
void kx_window_build_search_bar(kx_window *tab, GtkWidget *page_box);
void kx_window_build_content(kx_window *tab, GtkWidget *page_box);
void kx_window_set_stage(kx_window *tab, int32_t stage);
// The stage tooltip and icon page of a stage value ("" page for idle).
const char *kx_stage_tooltip(int32_t stage);
const char *kx_stage_icon_page(int32_t stage);
// The delay of a logo frame after the clamps: 20 for 1..20, 100 for 0 or less.
int32_t kx_logo_frame_delay(int32_t delay_ms);
// The process-wide logo frames (GdkTexture * in a GPtrArray, with their
// delays in a parallel GArray of int32_t), or NULL with fewer than two.
struct kx_logo_frames {
  GPtrArray *textures;  // GdkTexture, one reference each
  GArray *delays;       // int32_t milliseconds
};
const kx_logo_frames *kx_logo_anim_frames(void);
// Decodes GIF bytes into logo frames; NULL with fewer than two frames.
kx_logo_frames *kx_logo_frames_from_gif(const void *bytes, size_t length);
void kx_logo_frames_free(kx_logo_frames *frames);
void kx_window_update_logo_loading(kx_window *tab, int loading);

// Shell windows and tabs (browser.cpp).
GtkWindow *kx_browser_open_shell(GtkApplication *app);
void kx_window_open(GtkApplication *app, const char *url);
kx_window *kx_browser_construct_tab(GtkWindow *shell);
kx_window *kx_browser_add_tab(GtkWindow *shell, GtkApplication *app, const char *url);
void kx_browser_set_active(GtkWindow *shell, kx_window *tab);
void kx_browser_close_tab(kx_window *tab);
void kx_window_apply_page_title(kx_window *tab);
void kx_window_update_tab_label(kx_window *tab);
void kx_window_set_title_if_active(kx_window *tab, const char *title);
// The tabs of a shell window (borrowed array), or NULL.
GPtrArray *kx_browser_tabs(GtkWindow *shell);
kx_window *kx_browser_active_tab(GtkWindow *shell);
// The collapsed title text of a page title (owned), "" for none.
char *kx_title_collapse(const char *title);
void on_tab_button_clicked(GtkButton *button, gpointer data);
// The Alt menu's key handlers (the shell window as data): a lone Alt press
// and release opens the menu over the page stack.
gboolean kx_on_menu_key_pressed(GtkEventControllerKey *controller, guint keyval, guint keycode,
                                GdkModifierType state, gpointer window);
gboolean kx_on_menu_key_released(GtkEventControllerKey *controller, guint keyval, guint keycode,
                                 GdkModifierType state, gpointer window);
// Escape that nothing inside the window used (the address entry, the find
// bar, the page's dialogs and inputs see it first): the window's "stop".
gboolean kx_on_window_escape(GtkEventControllerKey *controller, guint keyval, guint keycode,
                             GdkModifierType state, gpointer window);

// Window actions: the 24 names in table order, with their handlers.
struct kx_win_action {
  const char *name;
  void (*handler)(kx_window *tab);
};
extern const kx_win_action kx_window_install_actions_actions[24];

// Application (app.cpp).
void kx_install_actions(GtkApplication *app, gpointer data);
int kx_on_command_line(GApplication *app, GApplicationCommandLine *cmdline, gpointer data);
void on_activate(GApplication *app, gpointer data);
gboolean kx_session_write_cb(gpointer app);
// Returns owned: the session file's text for the application's windows.
char *kx_session_text(GtkApplication *app);
// Writes the text to the path whole with mode 0600 (a temporary file moved
// into place, through a symbolic link in the file's place); 1 on success.
// A failure is named once (a warning with the path) until a write works.
int kx_session_write_file(const char *path, const char *text);
// Reads the restorable URLs of a session file's `length` bytes (owned
// strings). A line the session writer cannot have written is damaged and
// left out: one cut short (the last, without its line feed), one holding
// a NUL or another control byte, one that is not UTF-8, and one that is no
// absolute URL of a restorable scheme; the lines after it still count.
// *damaged (may be NULL) gets their number, *first (may be NULL) the
// number of the first of them.
GPtrArray *kx_session_parse(const char *text, size_t length, int *damaged, int *first);
// What a restore reads and builds at most: a session file is read up to its
// last whole line within the first KX_SESSION_MAX_BYTES, and only its first
// KX_SESSION_MAX_TABS addresses come back as tabs, so that no file, however
// large or damaged, holds up the window for long (each tab is a whole set
// of widgets).
#define KX_SESSION_MAX_BYTES ((size_t)1 << 20)
#define KX_SESSION_MAX_TABS 100
// Returns owned (g_ptr_array_free): the restorable URLs of the session file
// at `path` within those bounds; *cut (may be NULL) is set to 1 when the
// file held more than that; *damaged (may be NULL) to the number of
// damaged lines left out, which are named in one warning with the path.
// NULL when the path is not a regular file that can be read (named too,
// unless there is no file).
GPtrArray *kx_session_read(const char *path, int *cut, int *damaged);
// Restores the session file's tabs into a new window; the number restored.
// The window's alert names the damaged lines left out, whose number goes
// to *damaged (may be NULL).
int kx_session_restore(GtkApplication *app, const char *path, int *damaged);
void kx_apply_user_prefs_to_css(void);
gboolean kx_screenshot_timer_cb(gpointer app);
// The file name of shot `count` of a series (interval > 0), else the path;
// the path itself too when it is a symbolic link, a device or a pipe.
char *kx_screenshot_name(const char *path, int32_t interval, int32_t count);
// The accelerator table: action name and up to four accelerators.
struct kx_accel_row {
  const char *action;
  const char *accels[5];  // NULL-terminated
};
extern const kx_accel_row kx_accel_rows[28];
// The application style sheet.
extern const char kx_install_css_css[];
// Loads CSS text into a provider (GTK 4.8 has only load_from_data).
void kx_css_provider_load_text(GtkCssProvider *provider, const char *css);
// The browser mode of main: application run to its end; returns the status.
int kx_app_run_browser(int argc, char **argv);
// Makes and registers the application (tests use it without running it).
GtkApplication *kx_app_new(void);

// Crash watchdog (watchdog.cpp).
// The exit status of a supervised child that found no display (the
// "service unavailable" of sysexits.h): its supervisor ends (with status 1)
// instead of starting another.
#define KX_EXIT_NO_DISPLAY 69
int kx_watchdog_should_supervise(int argc, char **argv, int enabled);
int kx_watchdog_run_supervisor(const char *self_path, int argc, char **argv);
int kx_watchdog_is_child(int argc, char **argv);
const char *kx_watchdog_child_session_arg(int argc, char **argv);
int kx_watchdog_child_is_recovery(void);
// 1 when the supervisor started this child without the session because
// restoring it failed twice (KX_WATCHDOG_RESTORE_FAILED is "1").
int kx_watchdog_child_restore_failed(void);
void kx_watchdog_child_arm_hang_monitor(int32_t budget_ms);
// The hang limit in seconds for a script budget in milliseconds.
int32_t kx_watchdog_hang_limit_s(int32_t budget_ms);
// Returns owned (g_strfreev): the child's argument vector.
char **kx_watchdog_child_argv(const char *self_path, int argc, char **argv,
                              const char *session_path);

// --- forms.cpp ---
// Form controls of a page: the option list of a select, the file chooser of
// a file input, reset and submission.

// Borrowed DOM nodes that the shell keeps between events (HTML drag source
// and target, the elements of an open option list or file chooser) are
// watched: when a watched node is freed, every tab's drag fields and every
// open list's or chooser's record that point at it are cleared. Watching
// costs one hash lookup per freed node while anything is watched.
void kx_shell_watch_node(kx_node *node);
// Holds a node pointer kept by the caller (a record field or a local that
// lives across page events, which may pump the main loop): the node is
// watched and the pointer becomes NULL when it is freed, until released.
void kx_shell_hold(kx_node **slot);
void kx_shell_release(kx_node **slot);
// 1 when `node` is `root` or lies below it within 512 levels, counting from
// `depth`; the walk goes down from `root` and never reads `node` itself, so
// a stale pointer is answered safely. 0 for NULL arguments.
int kx_node_reachable_depth(kx_node *root, kx_node *node, int depth);
// 1 when `node` is in the tab's current document.
int kx_window_holds_node(kx_window *tab, kx_node *node);

// One option button of an open option list; freed with the button.
struct kx_select_pick_record {
  uint32_t tab_id;
  kx_node *select;      // borrowed, watched
  kx_node *option;      // borrowed, watched
  GtkWidget *popover;   // the list the button is in
};
// Opens the option list of `select` at a page point. Returns the popover
// (borrowed: the drawing area holds it until it closes), or NULL without a
// drawing area or select.
GtkWidget *kx_window_open_select_popover(kx_window *tab, kx_node *select, double x, double y);
// "clicked" of an option button: selects the option while both elements
// are still in the tab's document, fires "input" and "change", and closes
// the list.
void kx_select_pick(GtkButton *button, gpointer record);
void kx_select_pick_free(kx_select_pick_record *record);

// The file chooser of one file input; freed by kx_file_chooser_finish.
struct kx_file_chooser_record {
  uint32_t tab_id;
  kx_node *input;  // borrowed, watched; NULL once freed
};
// How the chooser is shown: the system dialog by default. `filter` is
// borrowed (NULL: none); the shower takes `record` and must end with
// kx_file_chooser_finish exactly once.
typedef void (*kx_file_chooser_show_fn)(GtkWindow *parent, const char *title,
                                        GtkFileFilter *filter, kx_file_chooser_record *record);
// Replaces the shower (tests, so that no dialog opens); NULL restores the
// system dialog.
void kx_file_chooser_set_show(kx_file_chooser_show_fn show);
// The filter of an `accept` attribute: named by the whole text, with a
// "*.ext" pattern per ".ext" item and a MIME type per item holding "/".
// Returns owned (g_object_unref), or NULL for a NULL or empty text.
GtkFileFilter *kx_file_filter_for_accept(const char *accept);
// Opens the chooser for a file input ("Choose file to upload").
void kx_window_open_file_chooser(kx_window *tab, kx_node *input);
// "response" of the system dialog (the record as data).
void kx_on_file_chooser_response(GtkNativeDialog *dialog, int response, gpointer record);
// Completes a chooser: with `file` (borrowed, may be NULL) that has a local
// path, the input of the record gets it as its chosen file (kept by the
// engine, never in the document) while the input is still in its tab's
// document, and "input" and "change" are fired. Frees the record.
void kx_file_chooser_finish(kx_file_chooser_record *record, GFile *file);

// Resets or submits the form that `node` triggers (a reset or submit
// button, a text input, a form); nothing for other nodes. Clicks, Enter in
// a single-line input and the script host's form-submit callback call it.
void kx_window_maybe_submit_form(kx_window *tab, kx_node *node);


// --- zoom_drag.cpp ---
// Zoom of a tab, text selection by dragging, HTML drag and drop.

#define KX_ZOOM_MIN 0.4
#define KX_ZOOM_MAX 5.0
// The zoom steps of "win.zoom-in" and "win.zoom-out" (and Ctrl-wheel):
// times or divided by 1.1, kept within KX_ZOOM_MIN..KX_ZOOM_MAX; then
// kx_window_after_zoom.
void kx_window_zoom_in(kx_window *tab);
void kx_window_zoom_out(kx_window *tab);
// The pinch gesture of the page area (the tab as data).
void kx_on_drawing_zoom_begin(GtkGesture *gesture, GdkEventSequence *sequence, gpointer tab);
void kx_on_drawing_zoom_end(GtkGesture *gesture, GdkEventSequence *sequence, gpointer tab);
// The end of a pinch whose scale delta is `scale`: the zoom at its start
// times `scale`, clamped; applied when it moved by 0.001 or more.
void kx_window_pinch_end(kx_window *tab, double scale);
// The button-1 drag gesture of the page area (the tab as data; offsets are
// from the start point). The gesture may be NULL (no modifiers).
void kx_on_drawing_drag_begin(GtkGestureDrag *gesture, double x, double y, gpointer tab);
void kx_on_drawing_drag_update(GtkGestureDrag *gesture, double offset_x, double offset_y,
                               gpointer tab);
void kx_on_drawing_drag_end(GtkGestureDrag *gesture, double offset_x, double offset_y,
                            gpointer tab);
// Moves an HTML drag to a page point; 1 while an HTML drag is active, else
// 0 (the caller then extends the text selection).
int kx_window_update_html_drag(kx_window *tab, GtkEventController *controller, double x,
                               double y);
// Fires one drag event at `target` with the tab's drag session; 1 when it
// was cancelled, 0 otherwise and without a script context or session.
int kx_window_dispatch_drag(kx_window *tab, kx_node *target, const char *type, int buttons,
                            GdkModifierType state, kx_node *related, double x, double y);
// Ends an HTML drag without events: frees the session (always before the
// script context it belongs to) and clears the five drag fields.
void kx_window_drag_reset(kx_window *tab);
// --- tab_images.cpp ---
// Images and video posters of a tab's page: the loads near the view (at
// most KX_IMAGE_LOADS_MAX in flight), their completions, and the retries
// of failed images.
#define KX_IMAGE_LOADS_MAX 12
// Requests the images of the boxes near the view; after every layout, on
// scrolling, and from the retry timer.
void kx_window_kick_image_loads(kx_window *tab);
// Requests the posters of the page's videos; after every layout.
void kx_window_request_videos(kx_window *tab);
// 1 when the box is near enough to the view to load its images.
int kx_window_image_box_near_view(kx_window *tab, const kx_box *box);
// Image-cache and video-cache callbacks (the tab as data).
void on_image_ready(kx_image *entry, void *tab);
void on_video_ready(kx_video *entry, void *tab);
// One-shot timer that retries failed images.
gboolean kx_window_image_retry_cb(gpointer tab);
// Test hook: the two retry waits in milliseconds (after the first and the
// second failed fetch); a negative value restores its default.
void kx_window_image_retry_delays_for_testing(int32_t first_ms, int32_t second_ms);

// The deferred relayout: drops the box tree so that the next draw lays the
// page out again (one-shot timer; the tab as data).
gboolean kx_window_js_relayout_now(gpointer tab);

// --- find.cpp ---
// Find in page over the laid-out text: the search text and match-case flag
// of the find bar, the current match (a whole inline run), stepping
// relative to the scroll position, and the match-count label.
// "win.find": shows the bar, focuses its entry and selects the whole text.
void kx_window_find_show(kx_window *tab);
// "win.find-next" (backwards 0) and "win.find-prev" (1): steps, or only
// shows the bar when it is hidden.
void kx_window_find_step(kx_window *tab, int backwards);
// Steps to the next (0) or previous (1) matching run.
void kx_window_search_advance(kx_window *tab, int backwards);
// Rewrites the match-count label.
void kx_window_update_match_count(kx_window *tab);
// Connects the find bar's signals (its widgets exist).
void kx_window_find_connect(kx_window *tab);
// The find bar's signal handlers (the tab as data).
void on_search_changed(GtkSearchEntry *entry, gpointer tab);
void on_search_activate(GtkSearchEntry *entry, gpointer tab);
void on_search_case_toggled(GtkToggleButton *toggle, gpointer tab);
void on_search_stop(GtkSearchEntry *entry, gpointer tab);
gboolean on_search_key_pressed(GtkEventControllerKey *controller, guint keyval, guint keycode,
                               GdkModifierType state, gpointer tab);
// --- navigation.cpp ---
// The web search URL for a text: the configured search engine's template
// (its first "%s" replaced by the escaped text, or the text appended), or
// the built-in one when none is configured.
char *kx_search_url(const char *text);

// Loads a text in a tab (mode: kx_load_mode); the result arrives later in
// kx_on_fetch_done. kx_window_load_url is for what the user chose (typed
// addresses, bookmarks, history entries, home, restored and new tabs) and
// fetches without initiator; loads a page started (links, forms, scripts,
// window.open, meta refresh) go through kx_window_load_url_initiated with
// the page's URL as initiator (borrowed), so that the fetch layer applies
// the page's limits (a remote page never opens file: URLs).
void kx_window_load_url(kx_window *tab, const char *text, int32_t mode);
void kx_window_load_url_initiated(kx_window *tab, const char *text, int32_t mode,
                                  const char *initiator);
// Returns owned (g_free): the address text as a URL to load (a web search
// for text that is no address), or NULL for nothing to load.
char *kx_normalize_url(const char *text);
// Returns owned: the text resolved against the page (its base element
// when that gives an http(s) URL, else the current entry), or NULL.
char *kx_resolve_url(kx_window *tab, const char *text);
// Scrolls to the tab's pending fragment ("" and "top" to the top), which is
// consumed: a named one becomes the view's anchor, scrolled to now when its
// element is laid out in a view that has a size, else after the first
// layout that has it (kx_window_follow_anchor).
void kx_window_scroll_to_fragment(kx_window *tab);
// After a layout of the page: puts the anchor's target (its border box's
// top) at the top of the view again, as far as the page's extent allows,
// unless someone else moved the view since it was put there, which drops
// the anchor. Nothing before the view has a size or while the target is
// not laid out.
void kx_window_follow_anchor(kx_window *tab);
// Forgets the view's anchor.
void kx_window_drop_anchor(kx_window *tab);
void kx_window_set_busy(kx_window *tab, int busy);
// Back/forward buttons, and the window's actions when the tab is active.
void kx_window_update_nav_state(kx_window *tab);
// Drops the history entries after the current one (the forward entries a
// new navigation replaces).
void kx_window_history_truncate(kx_window *tab);
// Drops the forward entries and appends `url` (copied) as the new current
// entry; the history is made when the tab has none.
void kx_window_history_push(kx_window *tab, const char *url);
// The bodies of the window actions back, forward, reload, home and stop.
void kx_window_go_back(kx_window *tab);
void kx_window_go_forward(kx_window *tab);
void kx_window_reload(kx_window *tab);
void kx_window_go_home(kx_window *tab);
void kx_window_stop(kx_window *tab);
// Toolbar handlers (the tab as data).
void on_back_clicked(GtkButton *button, gpointer data);
void on_forward_clicked(GtkButton *button, gpointer data);
void on_home_clicked(GtkButton *button, gpointer data);
void on_reload_clicked(GtkButton *button, gpointer data);
void on_go_clicked(GtkButton *button, gpointer data);
void on_stop_clicked(GtkButton *button, gpointer data);
void on_entry_activate(GtkEntry *entry, gpointer data);
// Escape in the address entry: back to the current entry, focus to the page.
gboolean on_url_entry_key_pressed(GtkEventControllerKey *controller, guint keyval, guint keycode,
                                  GdkModifierType state, gpointer data);

// --- response.cpp ---
// Completion of a page fetch (token: an owned kx_load_token).
void kx_on_fetch_done(GObject *source, GAsyncResult *result, gpointer token);
// The save dialog of a download: shows `suggested_name` (borrowed) and
// ends with kx_download_save_done(file or NULL, token), which takes the token.
typedef void (*kx_save_dialog_fn)(kx_window *tab, const char *suggested_name,
                                  kx_download_token *token);
// Replaces the GTK dialog (tests); NULL restores it.
void kx_download_set_save_dialog(kx_save_dialog_fn fn);
// Writes the download's bytes to `file` (borrowed; NULL writes nothing)
// and frees the token.
void kx_download_save_done(GFile *file, kx_download_token *token);
// Returns owned: the file name to suggest for a download, from its
// Content-Disposition (may be NULL) or else its URL's last segment, made
// safe by kx_download_clean_name; "download" when neither gives one.
char *kx_download_file_name(const char *disposition, const char *final_url);
// Returns owned: the name without control characters and leading dots,
// with "/" and the backslash as "_", valid UTF-8, at most 255 bytes; may be "".
char *kx_download_clean_name(const char *name);
// Returns owned "origin/favicon.ico" of an http(s) current entry, or NULL.
char *kx_window_default_favicon_url(kx_window *tab);
void on_favicon_ready(kx_image *entry, void *tab);
// Reads a Refresh value: 1 with the delay in seconds (at most 600) and the
// target text (owned, NULL for the page itself), or 0 for no refresh.
int kx_refresh_parse(const char *value, guint *seconds, char **target);
gboolean kx_window_refresh_fire(gpointer context);
void kx_refresh_ctx_free(gpointer context);

// --- input_pointer.cpp ---
// Pointer input of the page area: hit tests, DOM mouse and pointer events,
// link activation, cursors, hover and the wheel. The controller handlers
// get page view points; everything else takes document px.

// The horizontal offset of the scrolled window around the page area and the
// tab's vertical one (0 when there is none): document px minus these are
// the page's client coordinates.
void kx_window_scroll_offsets(kx_window *tab, double *sx, double *sy);
// The hit tests of the page area at a document point (kx_box_hit_test and
// its kin over the tab's tree, NULL without one), where a fixed box is hit
// where the scrolled view shows it.
kx_box *kx_window_hit_box(kx_window *tab, double x, double y);
// The node under the pointer (kx_box_hit_node: an inline element where its
// line fragment lies at the point, else the hit box's node), with the box
// hit in *box (may be NULL; the run of such an element); NULL when none.
kx_node *kx_window_hit_node(kx_window *tab, double x, double y, kx_box **box);
const kx_link_range *kx_window_hit_link_range(kx_window *tab, double x, double y);
const char *kx_window_hit_link(kx_window *tab, double x, double y);
kx_node *kx_window_hit_form(kx_window *tab, double x, double y);
kx_box *kx_window_hit_scrollable(kx_window *tab, double x, double y);
// The frame's box (kx_box_is_frame) under the document point, or NULL.
kx_box *kx_window_hit_frame(kx_window *tab, double x, double y);
// The box of the frame the keys go to (kx_window.key_frame) in the tab's
// current tree, or NULL when there is none.
kx_box *kx_window_key_frame_box(kx_window *tab);
// The document point under a point of the page view: the scroll offsets
// added. Either output may be the input's own variable.
void kx_window_view_to_page(kx_window *tab, double vx, double vy, double *px, double *py);

// Fires one mouse or pointer event at `target` (buttons as the page sees
// them, related may be NULL) and schedules a relayout when the DOM changed.
// 1 when a listener cancelled it; 0 otherwise, for a NULL target and
// without a script context.
int kx_window_dispatch_mouse(kx_window *tab, kx_node *target, const char *type, int buttons,
                             GdkModifierType state, kx_node *related, double x, double y);
// The pointer event and then, while the script context exists, the mouse
// event of the same kind.
void kx_window_emit_pointer_and_mouse(kx_window *tab, kx_node *target, const char *pointer_type,
                                      const char *mouse_type, int buttons, GdkModifierType state,
                                      kx_node *related, double x, double y);
// After an event fired into the page: when the script context reports a
// DOM change, the tab's DOM-changed handler runs.
void kx_window_relayout_if_mutated(kx_window *tab);
// The bodies of the controller handlers, with the modifier state given.
void kx_window_pointer_press(kx_window *tab, int n_press, double x, double y,
                             GdkModifierType state);
void kx_window_pointer_release(kx_window *tab, double x, double y, GdkModifierType state);
void kx_window_pointer_motion(kx_window *tab, double x, double y, GdkModifierType state);
int kx_window_pointer_scroll(kx_window *tab, double dx, double dy, GdkModifierType state);
void kx_window_side_button(kx_window *tab, guint button);
// Controller handlers of the page area (the tab as data).
void kx_on_drawing_pressed(GtkGestureClick *gesture, int n_press, double x, double y,
                           gpointer tab);
void kx_on_drawing_released(GtkGestureClick *gesture, int n_press, double x, double y,
                            gpointer tab);
void kx_on_drawing_pressed_middle(GtkGestureClick *gesture, int n_press, double x, double y,
                                  gpointer tab);
void kx_on_drawing_side_pressed(GtkGestureClick *gesture, int n_press, double x, double y,
                                gpointer tab);
void on_drawing_motion(GtkEventControllerMotion *controller, double x, double y, gpointer tab);
gboolean kx_on_drawing_scroll(GtkEventControllerScroll *controller, double dx, double dy,
                              gpointer tab);
// Adds the click gestures of buttons 1, 2, 8 and 9, the motion controller
// and the scroll controller to the tab's drawing area.
void kx_window_attach_pointer_controllers(kx_window *tab);
// The form role of a node or its nearest ancestor with one (both outputs
// start at 0).
void find_form_role_ancestor(kx_node *node, int *text_role, int *button_role);
// The cursor name for the point: one of the 34 names GDK knows, "default"
// when nothing applies. Static string.
const char *kx_window_cursor_name_at(kx_window *tab, double x, double y);
// What activating a link does.
enum kx_link_action : int32_t {
  KX_LINK_NONE = 0,        // nothing (empty href, mailto:, unresolvable)
  KX_LINK_SCRIPT = 1,      // evaluate the javascript: URL's code
  KX_LINK_FRAGMENT = 2,    // same-document navigation to a fragment
  KX_LINK_NEW_WINDOW = 3,  // open the URL in a new shell window
  KX_LINK_LOAD = 4,        // load the URL in this tab, the page as initiator
};
struct kx_link_plan {
  int32_t action;   // kx_link_action
  char *url;        // owned: the code, the new fragment URL or the resolved URL
  char *initiator;  // owned: the page URL for KX_LINK_LOAD, else NULL
};
// Decides what activating `href` does; free the plan with kx_link_plan_clear.
void kx_window_link_plan(kx_window *tab, const char *href, const char *target,
                         GdkModifierType state, kx_link_plan *plan);
void kx_link_plan_clear(kx_link_plan *plan);
// Activates a link of the element `from` (borrowed; NULL: the page's): as
// kx_window_follow_href, unless `from` lies in a frame's document of another
// origin, whose links belong to that document: a javascript: or fragment
// link, or one that does not resolve against the frame's URL to http(s),
// does nothing (its code would run as the page's); any other, resolved
// against the frame's URL, loads with the frame's document as initiator.
void kx_window_follow_href_from(kx_window *tab, const kx_node *from, const char *href,
                                const char *target, GdkModifierType state);
// Activates a link (href and target borrowed; NULL or empty href: nothing).
void kx_window_follow_href(kx_window *tab, const char *href, const char *target,
                           GdkModifierType state);
int kx_is_labelable(const kx_node *node);
kx_node *kx_first_labelable_descendant(kx_node *node);
// 1 when the box is a video or audio element with something for an external
// player: *url newly allocated (g_free), *is_video, *is_page (the page URL
// itself, for blob, data or missing sources).
int kx_window_media_target(kx_window *tab, kx_box *box, char **url, int *is_video, int *is_page);
// Hands the tab's text selection to the script context.
void kx_window_sync_selection_to_js(kx_window *tab);
void kx_spawn_window(GtkApplication *app, const char *url);

// --- input_keys.cpp ---
// Keyboard, focus and text editing of the page area.

// 1 when `node` is `root` or lies below it. Searches down from the root and
// never reads `node`, so a pointer into a freed tree is safe to ask about.
int kx_node_in_tree(kx_node *root, kx_node *node);
// The tab's focused input when the tab's document still holds it; a stale
// one is forgotten without events and NULL returned.
kx_node *kx_window_live_focused(kx_window *tab);
// Moves the input focus (NULL: none), with change, blur, focus events.
void kx_window_set_focused_input(kx_window *tab, kx_node *node);
gboolean kx_on_drawing_key_pressed(GtkEventControllerKey *controller, guint keyval,
                                   guint keycode, GdkModifierType state, gpointer tab);
void kx_on_drawing_key_released(GtkEventControllerKey *controller, guint keyval, guint keycode,
                                GdkModifierType state, gpointer tab);
// Editing ("keydown" only) and the DOM key event; 1 when editing used the
// key or the page cancelled the event. `event` may be NULL (no input method).
int kx_dispatch_key_event_common(kx_window *tab, const char *type, guint keyval,
                                 GdkModifierType state, GdkEvent *event);
// Replaces bytes [start, end) of the focused input's value by `length`
// bytes of `text` (NULL or 0 bytes: a deletion).
void kx_window_input_replace(kx_window *tab, uint64_t start, uint64_t end, const char *text,
                             size_t length);
void kx_on_im_commit(GtkIMContext *context, const char *text, gpointer tab);
// Completion of the clipboard read of Ctrl+V; the data is the tab's id.
void kx_on_paste_text(GObject *clipboard, GAsyncResult *result, gpointer tab_id);
gboolean kx_window_caret_blink_tick(gpointer tab);
void kx_window_reset_caret_blink(kx_window *tab);
// Keyboard scrolling of the page area; 1 when the page scrolled.
int kx_window_key_scroll(kx_window *tab, guint keyval, GdkModifierType state);
// The page's key, code and keyCode of a keyval: key and code owned (g_free).
char *kx_key_value(guint keyval);
char *kx_key_code(guint keyval);
int kx_key_code_number(guint keyval);
// Adds the key controller to the tab's drawing area.
void kx_window_attach_key_controller(kx_window *tab);

// The script host's soft navigation (history push or replace).
void kx_window_js_soft_nav(const char *url, int replace, void *tab);
// --- bookmarks.cpp ---
// One bookmark: URL and title, both owned (the title is a copy of the URL
// when the file line has none).
struct kx_bookmark {
  char *url;
  char *title;
};
// The bookmarks list in file order, and the file it lives in.
struct kx_bookmarks {
  GArray *entries;  // kx_bookmark, owned
  char *path;       // owned full path of the file
  int damaged;       // damaged lines left out when the file was read, until the next save
  int write_failed;  // the last save failed (named once until one works)
};
// The bookmarks file "kestrava/bookmarks.txt" of the user configuration
// folder; returns owned.
char *kx_bookmarks_default_path(void);
// Creates the file's folder (0700) and returns a new list read from the
// default file; a missing or unreadable file gives an empty list that still
// knows its path. Never NULL; free with kx_bookmarks_free.
kx_bookmarks *kx_bookmarks_load(void);
// The same for the file at `path` (borrowed). When `read_ok` is not NULL it
// is set to 1 when the file could be read (an empty file too), else 0. A
// line damaged on disk (cut short, holding a NUL or a control byte, not
// UTF-8, or a URL the window would not open) is left out; such lines are
// named in one warning with the path, as is a file that is there but
// cannot be read.
kx_bookmarks *kx_bookmarks_load_from(const char *path, int *read_ok);
void kx_bookmarks_free(kx_bookmarks *list);  // NULL does nothing
guint kx_bookmarks_count(const kx_bookmarks *list);
// The entry at `index`, borrowed until the list changes or is replaced
// (the file monitor replaces the application's list on the main loop).
const kx_bookmark *kx_bookmarks_get(const kx_bookmarks *list, guint index);
int kx_bookmarks_contains(const kx_bookmarks *list, const char *url);
// Appends {url, title or url} and saves, unless the URL is already there
// or is one the window does not open (http, https, file, about and data
// are), which is named in a warning instead.
void kx_bookmarks_add(kx_bookmarks *list, const char *url, const char *title);
// Removes the first entry with exactly this URL and saves.
void kx_bookmarks_remove(kx_bookmarks *list, const char *url);
// Writes the whole list to its file (mode 0600, a temporary file moved
// into place, through a symbolic link in the file's place); 1 on success.
// A failure is logged (once until a save works again) and leaves the file
// as it was. The first save after a read that left damaged lines out
// first copies the file aside ("<file>.damaged", named in a warning).
int kx_bookmarks_save(kx_bookmarks *list);
// Appends a field of a file line, with every control byte turned into a
// space and bytes that are not UTF-8 repaired.
void bookmark_append_sanitized(GString *out, const char *text);
// The application's list (borrowed), NULL before kx_app_bookmarks_init.
kx_bookmarks *kx_app_bookmarks(void);
// Loads the application's list from the default file (start-up).
void kx_app_bookmarks_init(void);
// Replaces the application's list by the file's contents; keeps it and
// answers 0 when the file cannot be read, else 1.
int kx_app_bookmarks_reload(void);
// Releases the file monitor, then frees the application's list.
void kx_app_bookmarks_shutdown(void);
// Watches the default file (the application's "startup"): a change made by
// anyone replaces the application's list by the file's new contents. A
// monitor that cannot be made is skipped.
void kx_bookmarks_watch(void);

// --- media.cpp ---
// Opens a URI in a new tab of a toplevel (the hand-off's offer to open a
// player's web site).
typedef void (*kx_media_open_uri_fn)(GtkWindow *toplevel, const char *uri);
void kx_media_set_open_uri_handler(kx_media_open_uri_fn handler);
void kx_media_broker_start(void);
// 1 when a URL may be handed to a player: an http, https or file URL of at
// most 8192 bytes, without control bytes, not beginning with "-".
int kx_media_url_allowed(const char *url);
// Hands a media URL (or a streaming page's URL, is_page) to the first
// player found on PATH (vlc, mpv), else to the system's handler for the
// URL; without either, shows an alert over `window` offering the player's
// web site. 1 when a program was started.
int kx_media_launch_external(GtkWindow *window, const char *url, int is_video, int is_page);
// The start-up's open-URI handler: a new, not activated tab of the
// toplevel loads the URI (the home URL for an empty one).
void kx_media_open_uri_cb(GtkWindow *toplevel, const char *uri);

// --- dialogs.cpp ---
// Stand-ins for the alert and file dialogs GTK 4.8 lacks. An alert's
// completion gets the index of the chosen button, -1 when it was closed
// otherwise; a save dialog's completion gets the chosen local path
// (borrowed), NULL when cancelled or when the file has no local path.
typedef void (*kx_alert_done_fn)(int button, gpointer data);
GtkWidget *kx_alert_show(GtkWindow *parent, int modal, const char *message, const char *detail,
                         const char *const *buttons, int default_button, kx_alert_done_fn done,
                         gpointer data);
typedef void (*kx_save_done_fn)(const char *path, gpointer data);
void kx_save_dialog_show(GtkWindow *parent, const char *title, const char *name,
                         kx_save_done_fn done, gpointer data);
// The Settings dialog's state, freed with its window.
struct kx_settings_dialog {
  kx_window *tab;
  GtkWidget *window;
  GtkWidget *proxy_entry, *home_entry, *search_entry;
};
void on_about_clicked(GtkButton *button, gpointer tab);
void on_settings_clicked(GtkButton *button, gpointer tab);
void on_bookmarks_clicked(GtkButton *button, gpointer tab);
void on_logo_clicked(GtkButton *button, gpointer tab);
// Builds and presents the About window / Settings dialog of a tab.
GtkWidget *kx_about_window_new(kx_window *tab);
kx_settings_dialog *kx_settings_dialog_new(kx_window *tab);
void on_settings_dialog_save(GtkButton *button, gpointer state);
void on_settings_clear_clicked(GtkButton *button, gpointer state);
// Builds the bookmarks popover of a tab, attached to `anchor` (not popped
// up); NULL without a bookmarks list.
GtkWidget *kx_bookmarks_popover_new(kx_window *tab, GtkWidget *anchor);
#define KX_PRODUCT_URL "https://kestrava.org"

// --- save_print.cpp ---
// The file name a save dialog proposes: the title (or "page" when there is
// none) without path separators, control characters and leading dots,
// then "." and the extension. Returns owned.
char *kx_save_file_name(const char *title, const char *ext);
// Each writes the tab's page to `path` (a temporary file moved into
// place); 1 on success. The _why forms give a failure's reason in *why
// (owned; NULL when there is none to give). A failed HTML save is told in
// the tab's window.
int kx_window_screenshot_to(kx_window *tab, const char *path);
int kx_window_screenshot_to_why(kx_window *tab, const char *path, char **why);
int kx_window_save_pdf_to(kx_window *tab, const char *path);
int kx_window_save_pdf_to_why(kx_window *tab, const char *path, char **why);
int kx_window_save_html_to(kx_window *tab, const char *path);
// The save dialogs' completions: `path` the chosen file (NULL when the
// dialog was cancelled), `id` the tab's id; a failure is told in the tab's
// window.
void kx_save_screenshot_done(const char *path, gpointer id);
void kx_save_pdf_done(const char *path, gpointer id);
void kx_save_html_done(const char *path, gpointer id);
// Tells the user that a save to `path` failed, for `why` (may be NULL): a
// non-modal alert "The file was not saved" over the tab's window (and the
// status text). A NULL tab does nothing.
void kx_window_tell_save_failed(kx_window *tab, const char *path, const char *why);
// Prints the tab: with the print dialog over its shell window, or, with an
// `export_path`, straight into that PDF file. 1 when the operation ran.
int kx_window_print(kx_window *tab, const char *export_path);
// Appends the candidate page-break offsets of the box's subtree.
void kx_print_collect_breakpoints(const kx_box *box, GArray *offsets);
// Orders two doubles (-1, 0, 1) for sorting.
int kx_print_compare_double(gconstpointer a, gconstpointer b);
// The page starts (document px) of a printout of a tree laid out at `vw`
// on pages with a printable area of pw x ph points; `scale` and
// `page_height` (may be NULL) get the points per px and the page height
// in px. Returns owned (g_array_unref) doubles, at least one.
GArray *kx_print_page_starts(const kx_box *root, double vw, double pw, double ph, double *scale,
                             double *page_height);
void on_win_screenshot(kx_window *tab);
void on_win_save_pdf(kx_window *tab);
void on_win_save_html(kx_window *tab);
void on_win_print(kx_window *tab);
// PDF viewer module: there is no viewer; the hooks keep the calls' shape.
int kx_pdf_available(void);
void *kx_pdf_new_from_bytes(const void *bytes, size_t length);
void kx_pdf_free(void *doc);
int kx_pdf_n_pages(void *doc);
void kx_pdf_paint(void *doc, cairo_t *cr, double *content_height, double width);
// --- page_view.cpp ---
// The page view: a scrollable widget as large as the view whose frames
// paint the visible rectangle of the page at its adjustments' values, and
// the caret layer laid over it. Both find their tab by its id.
GtkWidget *kx_page_view_new(kx_window *tab);
// The laid-out page's extent in px (0: none on that axis): the upper
// bounds of the view's adjustments and the natural size the scrolled
// window sizes its scroll bars by. The values stay inside the new range.
void kx_page_view_set_content_size(GtkWidget *view, double width, double height);
void kx_page_view_content_size(GtkWidget *view, double *width, double *height);
// The view's horizontal (0) or vertical (1) adjustment (borrowed), or NULL.
GtkAdjustment *kx_page_view_adjustment(GtkWidget *view, int vertical);
GtkWidget *kx_caret_layer_new(kx_window *tab);

// --- pipeline.cpp ---
// The page pipeline of a tab, its layout-and-draw half: layout pass, draw
// function, view modes, frame tick, web fonts.

// Delay of the relayout after a script changed the document.
#define KX_SCRIPT_RELAYOUT_MS 2000

// 1 when the content type begins (ASCII case-insensitively) with
// "text/html", "application/xhtml+xml", "application/xml" or "text/xml".
int is_html_content_type(const char *type);
// Lays the page out at `width` CSS px when it has no tree or document, is
// dirty, or the width moved by 16 px or more (and then lets the view follow
// its anchor); 1 when a box tree exists afterwards.
int kx_window_ensure_layout(kx_window *tab, double width);
// The page view's width in px (the scrolled window's visible width), or 0
// while it has none (a tab never shown).
double kx_window_view_width(kx_window *tab);
// The one width a tab lays its page out at: its view's width, or the
// configured width (kx_layout_viewport) before the view has one. Printing
// and saving as PDF lay out at the configured width.
double kx_window_page_width(kx_window *tab);
// Paints the tab's page as the view shows it: the width x height rectangle
// at the view's scroll offset, laid out first when needed, with the caret
// in its blink phase (a NULL tab paints the empty page area).
void kx_draw_render(GtkWidget *area, cairo_t *cr, int width, int height, gpointer tab);
// The same for a frame of the page view: the caret is left to the caret
// layer (its place is recorded in the tab, and the layer redrawn when it
// moved).
void kx_window_paint_view(kx_window *tab, GtkWidget *area, cairo_t *cr, int width, int height);
// Redraws the caret layer alone (the caret's blink).
void kx_window_redraw_caret(kx_window *tab);
// Starts the page view's frame tick when the page wants frames (animated
// images, CSS animations or transitions, animation-frame callbacks, iframe
// loads); the tick stops itself once nothing is left.
void kx_window_wake_frames(kx_window *tab);
// Keeps the frame tick running a moment after a DOM change (a little
// longer than the script host's gap between two collections of detached
// nodes), so that it fires what the change queued and collects what it
// detached.
void kx_window_keep_frames_after_change(kx_window *tab);
// The tree laid out before was withdrawn: when the script context keeps
// detached nodes, the frame tick runs a moment to free them.
void kx_window_collect_after_withdrawal(kx_window *tab);
// Shows the page in the content stack according to the view mode.
void kx_window_render(kx_window *tab);
// Scroll handler of the page area; its data is the tab's id.
void kx_window_render_vadjustment_changed(GtkAdjustment *adjustment, gpointer tab_id);
// Returns owned (g_free) or NULL: kx_resolve_url of the reference.
char *kx_window_render_resolve(const char *text, void *tab);
int kx_window_render_font_allowed(const char *url, void *tab);
gboolean kx_window_raf_tick(GtkWidget *area, GdkFrameClock *clock, gpointer tab);
// A web font arrived: the active tab of every window lays out again.
void kx_main_on_font_loaded(const char *family, void *application);
// What a paint of the tab reads besides its box tree.
kx_paint_inputs kx_window_paint_inputs(kx_window *tab);

// --- page_script.cpp ---
// The page's script context of a tab, its callbacks, and the deferred
// relayout after script changes.

// The tab's script context, made on demand; NULL when it cannot be made.
kx_js *kx_window_ensure_js(kx_window *tab);
// Script or input changed the DOM: the page counts as modified, the
// deferred relayout is scheduled (when none is pending) and the area is
// redrawn without a new layout.
void kx_window_dom_changed(kx_window *tab);
// Marks the page modified by script and schedules the deferred relayout
// KX_SCRIPT_RELAYOUT_MS later, unless one is pending.
void kx_window_schedule_script_relayout(kx_window *tab);
// Script-host callbacks (the tab as user data).
void kx_window_js_log(const char *line, void *tab);
void kx_window_js_mutated(void *tab);
void kx_window_js_navigate(const char *url, int reload, void *tab);
void kx_window_js_scroll_to(kx_node *element, void *tab);
void kx_window_js_form_submit(kx_node *form, kx_node *submitter, void *tab);
void kx_window_js_soft_nav(const char *url, int replace, void *tab);
void kx_window_js_repaint(void *tab);
// A script moved the view (the tab as data).
void kx_window_js_scroll_view(double x, double y, void *tab);
void kx_window_js_flush_layout(void *tab);
int kx_window_js_clipboard_write(const char *text, void *tab);
// The deferred relayout (one-shot timer callback; the tab as data).
gboolean kx_window_js_relayout_now(gpointer tab);

// --- tab_sheets.cpp ---
// External style sheets of a tab's page and the checks of sub-resources.

// Starts the downloads of the style sheets linked from a page's source.
void kx_window_preload_stylesheets(kx_window *tab, const char *text, size_t length);
// Returns owned (g_free) or NULL: the value of attribute `name` inside one
// tag of raw source [start, end).
char *extract_attr_value(const char *start, const char *end, const char *name);
void on_external_css_loaded(GObject *source, GAsyncResult *result, gpointer token);
// Requests the sheets of the document's links that were not requested yet.
void kx_window_request_linked_sheets(kx_window *tab);
// The page's kept sheets (made with the tab's checks on first use, and
// again after the page is dropped).
kx_engine_sheets *kx_window_sheets(kx_window *tab);
// Drops the page's kept sheets and the answers handed in.
void kx_window_drop_sheets(kx_window *tab);
int kx_window_subresource_blocked(kx_window *tab, const char *url, int policy_kind,
                                  const char *label);
// How long all blocking @import fetches of one page may wait together.
#define KX_IMPORT_WAIT_US ((int64_t)8 * G_USEC_PER_SEC)

// --- context_menu.cpp ---
// The context menu of the page area and its sixteen "ctx-" window actions,
// which act on the menu target recorded in the tab (owned strings only).

// One context-menu action: its name and its "activate" handler (the tab
// as data).
struct kx_ctx_action {
  const char *name;
  void (*handler)(GSimpleAction *action, GVariant *parameter, gpointer tab);
};
extern const kx_ctx_action kx_install_ctx_actions_items[16];
// Binds the sixteen actions of the tab's shell window to the tab (each is
// removed and added anew); called whenever a tab becomes the active one.
void kx_install_ctx_actions(kx_window *tab);
// The menu for the tab's target: link, image, media and selection sections
// when they exist, then navigation and the page. Returns owned
// (g_object_unref).
GMenuModel *kx_ctx_menu_model(kx_window *tab);
// The search entry's label: "Search the Web for" and the selected text
// (tabs and line breaks as spaces, trimmed, cut to 30 characters and "…")
// between quotation marks. Returns owned.
char *kx_ctx_search_label(const char *text);
// The web search URL of a text: the configuration's search engine (a
// built-in one when it is empty) with the escaped text in place of its
// first "%s", or appended without one. Returns owned.
char *kx_ctx_search_url(const char *text);
// Opens the menu at a page point: "contextmenu" goes to the page first
// (button 2 with the modifiers of `state`); unless cancelled, the target
// is recorded anew and the menu pops up over the page area.
void kx_window_context_menu(kx_window *tab, double x, double y, GdkModifierType state);
// "pressed" of the button-3 click gesture (NULL: no modifiers) and of the
// touch-only long-press gesture (the tab as data).
void kx_on_drawing_right_pressed(GtkGestureClick *gesture, int n_press, double x, double y,
                                 gpointer tab);
void kx_on_drawing_long_pressed(GtkGestureLongPress *gesture, double x, double y, gpointer tab);
// Adds both gestures to the tab's drawing area.
void kx_window_attach_context_menu_controllers(kx_window *tab);
// --- devconsole.cpp ---
// The developer window of a tab: the Console page (the page's log lines,
// an entry evaluating script in the page, the engine environment), the
// Profiler page (there is no sampling profiler: it always reports that it
// cannot run) and the Debug Log page (the process-wide debug log, replayed
// and then followed live). The window is the tab's: closed with it.

// Opens the tab's developer window, or presents the open one and focuses
// its entry (the window action "open-console" and the toolbar's button).
void kx_window_open_console(kx_window *tab);
// Appends one line to the Console page after the local time "HH:MM:SS  ";
// a line beginning with "[error]", "[warn]" or "[alert]" gets the tag of
// that name. Lines logged while the window is closed are dropped (nothing
// without a tab, a line or a console buffer).
void kx_window_console_append(kx_window *tab, const char *line);
// The same with a line formatted like printf.
void kx_window_console_printf(kx_window *tab, const char *format, ...) G_GNUC_PRINTF(2, 3);
// The tab is being freed: unsubscribes from the debug log and destroys the
// developer window without running its destroy handler on the tab.
void kx_window_console_close(kx_window *tab);
// Calls `fn` with the label and value of each environment line of the
// console's header, in order (both borrowed for the call).
typedef void (*kx_env_fn)(const char *label, const char *value, void *data);
void kx_env_each(kx_env_fn fn, void *data);

// What a sampling profiler's run reports.
struct kx_profile_entry {
  char *function;  // owned
  uint32_t hits;
};
struct kx_profile_result {
  uint32_t samples_taken;
  uint32_t samples_requested;
  uint32_t threads;
  uint32_t interval_ms;
  int64_t wall_us;
  int32_t ok;
  char *error;             // owned, or NULL
  GArray *top_frames;      // kx_profile_entry, printed in array order
  GArray *leaf_functions;  // kx_profile_entry, printed in array order
};
typedef void (*kx_profile_progress_fn)(uint32_t done, uint32_t total, void *data);
// The result is borrowed for the call.
typedef void (*kx_profile_done_fn)(const kx_profile_result *result, void *data);
// 1 when a sampling profiler can run; there is none, so 0.
int kx_profiler_supported(void);
// Starts a run of `samples` stacks (30 for 0, at most 500) taken every
// `interval_ms` (50 for 0, at least 5). 1 when a run started, whose `done`
// comes later exactly once. Without a profiler, `done` (when given) gets a
// failed result with the error "gdb not found in PATH" before this returns
// 0; `progress` is never called.
int kx_profiler_run_async(uint32_t samples, uint32_t interval_ms, kx_profile_progress_fn progress,
                          kx_profile_done_fn done, void *data);
