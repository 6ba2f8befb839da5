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

// Page of a tab (tab_page.cpp): load, lay out, draw, screenshot.
void kx_window_load_url(kx_window *tab, const char *text, int32_t mode);
// Returns owned (g_free): the typed text as a URL to load, or NULL for
// nothing to load.
char *kx_window_normalize_url(const char *text);
void kx_window_set_busy(kx_window *tab, int busy);
// Lays the page out at `width` CSS px when it has none or is dirty or the
// width moved by 16 px or more; 1 when a box tree exists afterwards.
int kx_window_ensure_layout(kx_window *tab, double width);
void kx_draw_render(GtkDrawingArea *area, cairo_t *cr, int width, int height, gpointer data);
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
};
// The bookmarks file "kestrava/bookmarks.txt" of the user configuration
// folder; returns owned.
char *kx_bookmarks_default_path(void);
// Creates the file's folder (0700) and returns a new list read from the
// default file; a missing or unreadable file gives an empty list that still
// knows its path. Never NULL; free with kx_bookmarks_free.
kx_bookmarks *kx_bookmarks_load(void);
// The same for the file at `path` (borrowed). When `read_ok` is not NULL it
// is set to 1 when the file could be read (an empty file too), else 0.
kx_bookmarks *kx_bookmarks_load_from(const char *path, int *read_ok);
void kx_bookmarks_free(kx_bookmarks *list);  // NULL does nothing
guint kx_bookmarks_count(const kx_bookmarks *list);
// The entry at `index`, borrowed until the list changes or is replaced
// (the file monitor replaces the application's list on the main loop).
const kx_bookmark *kx_bookmarks_get(const kx_bookmarks *list, guint index);
int kx_bookmarks_contains(const kx_bookmarks *list, const char *url);
// Appends {url, title or url} and saves, unless the URL is already there.
void kx_bookmarks_add(kx_bookmarks *list, const char *url, const char *title);
// Removes the first entry with exactly this URL and saves.
void kx_bookmarks_remove(kx_bookmarks *list, const char *url);
// Writes the whole list to its file (mode 0600, a temporary file moved
// into place); 1 on success. A failure is logged and leaves the file as
// it was.
int kx_bookmarks_save(const kx_bookmarks *list);
// Appends a field of a file line, with TAB, LF and CR turned into spaces.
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
// place); 1 on success.
int kx_window_screenshot_to(kx_window *tab, const char *path);
int kx_window_save_pdf_to(kx_window *tab, const char *path);
int kx_window_save_html_to(kx_window *tab, const char *path);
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
// Until the navigation file lands: the back and forward buttons follow the
// history (stubs_tools.cpp).
void kx_window_update_nav_state(kx_window *tab);
