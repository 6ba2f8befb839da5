// Private to the browser shell: the tab record, the shell's process-wide
// values, and the functions the shell's files share. Tests include it;
// nothing else does. Everything here runs on the GTK main thread, except
// the watchdog's hang monitor thread, which reads only the heartbeat.
#pragma once

#include <gtk/gtk.h>
#include <stdint.h>

#include "core/kx_core.h"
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
  GtkWidget *drawing_area;
  GtkAdjustment *vadjustment;
  kx_box *root;          // owned box tree
  GHashTable *styles;    // owned style table
  kx_node *document;     // owned document tree
  // Text editing of the focused form control.
  kx_node *focused;           // borrowed: the focused form control, or NULL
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
  char *fragment;           // owned: fragment still to be scrolled to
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
  // External style sheets of the page.
  GPtrArray *page_sheets;         // owned kx_stylesheet, with imports, in arrival order
  GHashTable *requested_sheets;   // set of owned URL strings already requested
  GHashTable *sheets_by_url;      // owned URL -> GPtrArray of borrowed kx_stylesheet
  GCancellable *sub_cancellable;  // owned: the page's outstanding sheet requests
  int32_t pending_sheets;         // requested sheets not answered yet
  int32_t busy;
  int32_t first_paint_released;  // first paint made, or the last pending sheet answered
  int64_t layout_time_us;
  guint relayout_timer;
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
};

// An external style sheet's request.
struct kx_sheet_token {
  uint32_t tab_id;
  char *url;        // owned, absolute
  char *integrity;  // owned, or NULL
  char *scope;      // owned iframe scope number, or NULL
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
kx_window *kx_window_for_id(uint32_t id);
void kx_window_clear_cache(kx_window *tab);

// Page of a tab (tab_page.cpp): load and screenshot.
void kx_window_load_url(kx_window *tab, const char *text, int32_t mode);
// Returns owned (g_free): the typed text as a URL to load, or NULL for
// nothing to load.
char *kx_window_normalize_url(const char *text);
void kx_window_set_busy(kx_window *tab, int busy);
int kx_window_screenshot_to(kx_window *tab, const char *path);
void kx_window_after_zoom(kx_window *tab);
void kx_window_update_nav_buttons(kx_window *tab);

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
// into place); 1 on success.
int kx_session_write_file(const char *path, const char *text);
// Reads the restorable URLs of a session file's text (owned strings).
GPtrArray *kx_session_parse(const char *text);
// Restores the session file's tabs into a new window; the number restored.
int kx_session_restore(GtkApplication *app, const char *path);
void kx_apply_user_prefs_to_css(void);
gboolean kx_screenshot_timer_cb(gpointer app);
// The file name of shot `count` of a series (interval > 0), else the path.
char *kx_screenshot_name(const char *path, int32_t interval, int32_t count);
// The accelerator table: action name and up to four accelerators.
struct kx_accel_row {
  const char *action;
  const char *accels[5];  // NULL-terminated
};
extern const kx_accel_row kx_accel_rows[29];
// The application style sheet.
extern const char kx_install_css_css[];
// Loads CSS text into a provider (GTK 4.8 has only load_from_data).
void kx_css_provider_load_text(GtkCssProvider *provider, const char *css);
// The browser mode of main: application run to its end; returns the status.
int kx_app_run_browser(int argc, char **argv);
// Makes and registers the application (tests use it without running it).
GtkApplication *kx_app_new(void);

// Crash watchdog (watchdog.cpp).
int kx_watchdog_should_supervise(int argc, char **argv, int enabled);
int kx_watchdog_run_supervisor(const char *self_path, int argc, char **argv);
int kx_watchdog_is_child(int argc, char **argv);
const char *kx_watchdog_child_session_arg(int argc, char **argv);
int kx_watchdog_child_is_recovery(void);
void kx_watchdog_child_arm_hang_monitor(int32_t budget_ms);
// The hang limit in seconds for a script budget in milliseconds.
int32_t kx_watchdog_hang_limit_s(int32_t budget_ms);
// Returns owned (g_strfreev): the child's argument vector.
char **kx_watchdog_child_argv(const char *self_path, int argc, char **argv,
                              const char *session_path);

// --- pipeline.cpp ---
// The page pipeline of a tab: layout pass, draw function, view modes, the
// page's script context and its callbacks, deferred relayout, frame tick.

// Delay of the relayout after a script changed the document.
#define KX_SCRIPT_RELAYOUT_MS 2000

// 1 when the content type begins (ASCII case-insensitively) with
// "text/html", "application/xhtml+xml", "application/xml" or "text/xml".
int is_html_content_type(const char *type);
// Lays the page out at `width` CSS px when it has no tree or document, is
// dirty, or the width moved by 16 px or more; 1 when a box tree exists
// afterwards.
int kx_window_ensure_layout(kx_window *tab, double width);
void kx_draw_render(GtkDrawingArea *area, cairo_t *cr, int width, int height, gpointer data);
// Shows the page in the content stack according to the view mode.
void kx_window_render(kx_window *tab);
// Scroll handler of the page area; its data is the tab's id.
void kx_window_render_vadjustment_changed(GtkAdjustment *adjustment, gpointer tab_id);
// Returns owned (g_free) or NULL: kx_resolve_url of the reference.
char *kx_window_render_resolve(const char *text, void *tab);
int kx_window_render_font_allowed(const char *url, void *tab);
// The tab's script context, made on demand; NULL when it cannot be made.
kx_js *kx_window_ensure_js(kx_window *tab);
// Script or input changed the DOM: the page counts as modified, the
// deferred relayout is scheduled (when none is pending) and the area is
// redrawn without a new layout.
void kx_window_dom_changed(kx_window *tab);
// Script-host callbacks (the tab as user data).
void kx_window_js_log(const char *line, void *tab);
void kx_window_js_mutated(void *tab);
void kx_window_js_navigate(const char *url, int reload, void *tab);
void kx_window_js_scroll_to(kx_node *element, void *tab);
void kx_window_js_form_submit(kx_node *form, kx_node *submitter, void *tab);
void kx_window_js_soft_nav(const char *url, int replace, void *tab);
void kx_window_js_repaint(void *tab);
void kx_window_js_flush_layout(void *tab);
int kx_window_js_clipboard_write(const char *text, void *tab);
// The deferred relayout (one-shot timer callback; the tab as data).
gboolean kx_window_js_relayout_now(gpointer tab);
gboolean kx_window_raf_tick(GtkWidget *area, GdkFrameClock *clock, gpointer tab);
// A web font arrived: the active tab of every window lays out again.
void kx_main_on_font_loaded(const char *family, void *application);
// What a paint of the tab reads besides its box tree.
kx_paint_inputs kx_window_paint_inputs(kx_window *tab);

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
// Appends `sheet` (taken) to `list` after the sheets it imports (resolved
// against `base`; `own_url`, when given, counts as read).
void kx_window_append_stylesheet_expanded(kx_window *tab, GPtrArray *list, kx_stylesheet *sheet,
                                          const char *base, const char *own_url);
// The page's sheets for a layout pass in document order: borrowed sheets of
// links and owned sheets of style elements go into `sheets`; the owned ones
// are also added to `made` (the caller frees them after the pass).
void kx_window_collect_stylesheets(kx_window *tab, GPtrArray *sheets, GPtrArray *made);
int kx_window_subresource_blocked(kx_window *tab, const char *url, int policy_kind,
                                  const char *label);
// How long all blocking @import fetches of one page may wait together.
#define KX_IMPORT_WAIT_US ((int64_t)8 * G_USEC_PER_SEC)

// TEMPORARY declarations of other helpers' functions (stubs_pipe.cpp,
// except the first, which is tab_page.cpp's until the navigation moves).
void kx_window_load_url_initiated(kx_window *tab, const char *text, int32_t mode,
                                  const char *initiator);
char *kx_resolve_url(kx_window *tab, const char *text);
void kx_window_update_nav_state(kx_window *tab);
void kx_window_kick_image_loads(kx_window *tab);
void kx_window_console_append(kx_window *tab, const char *line);
void kx_window_maybe_submit_form(kx_window *tab, kx_node *element);
