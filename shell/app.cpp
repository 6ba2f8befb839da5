// The GTK application of the browser: its start-up (icon paths, style
// sheet, actions, accelerators), its command line (start URL, timed
// screenshots), its activation (preferences, crash recovery, the first
// window), and the crash-recovery session file the watchdog's child writes.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/shell_internal.h"

#define KX_APPLICATION_ID "org.kestrava.Browser"

// Escape is no accelerator: a window accelerator takes the key before the
// widget holding the focus sees it. It reaches "win.stop" last, through the
// shell window's bubble-phase key handler (kx_on_window_escape).
const kx_accel_row kx_accel_rows[28] = {
    {"app.new-window", {"<Primary>n", NULL}},
    {"app.new-tab", {"<Primary>t", NULL}},
    {"app.quit", {"<Primary>q", NULL}},
    {"win.focus-url", {"<Primary>l", "<Alt>d", "F6", NULL}},
    {"win.reload", {"<Primary>r", "F5", NULL}},
    {"win.hard-reload", {"<Primary><Shift>r", "<Primary>F5", NULL}},
    {"win.close", {"<Primary>w", "<Primary>F4", NULL}},
    {"win.close-window", {"<Primary><Shift>w", NULL}},
    {"win.back", {"<Alt>Left", NULL}},
    {"win.forward", {"<Alt>Right", NULL}},
    {"win.home", {"<Alt>Home", NULL}},
    {"win.find", {"<Primary>f", NULL}},
    {"win.find-next", {"F3", "<Primary>g", NULL}},
    {"win.find-prev", {"<Shift>F3", "<Primary><Shift>g", NULL}},
    {"win.next-tab", {"<Primary>Page_Down", "<Primary>Tab", NULL}},
    {"win.prev-tab", {"<Primary>Page_Up", "<Primary><Shift>Tab", NULL}},
    {"win.reopen-tab", {"<Primary><Shift>t", NULL}},
    {"win.zoom-in", {"<Primary>plus", "<Primary>equal", NULL}},
    {"win.zoom-out", {"<Primary>minus", NULL}},
    {"win.zoom-reset", {"<Primary>0", NULL}},
    {"win.print", {"<Primary>p", NULL}},
    {"win.save-pdf", {"<Primary><Shift>s", NULL}},
    {"win.save-html", {"<Primary>s", NULL}},
    {"win.screenshot", {"<Primary><Shift>p", NULL}},
    {"win.open-console", {"<Primary><Shift>j", "<Primary><Shift>i", NULL}},
    {"win.fullscreen", {"F11", NULL}},
    {"win.ctx-bookmark-page", {"<Primary>d", NULL}},
    {"win.ctx-view-source", {"<Primary>u", NULL}},
};

const char kx_install_css_css[] =
    "headerbar.kx-titlebar { min-height: 24px; padding: 0 2px; }\n"
    "headerbar.kx-titlebar button { min-height: 20px; min-width: 20px; padding: 0 4px; }\n"
    "headerbar.kx-titlebar windowcontrols button { min-height: 20px; min-width: 20px; }\n"
    "button.kx-tab { min-height: 18px; padding: 0 6px; }\n"
    "button.kx-tab-close { min-height: 16px; min-width: 16px; padding: 0; }\n"
    "box.kx-toolbar { padding: 4px 6px; border-bottom: 1px solid alpha(currentColor, 0.12); }\n"
    "box.kx-toolbar > button { min-height: 28px; min-width: 28px; padding: 0 6px; }\n"
    "box.kx-toolbar > entry { min-height: 28px; margin: 0 4px; }\n"
    "window.kx-about box.kx-about-content { padding: 24px 36px; }\n"
    "window.kx-about label.kx-about-name { font-size: 20pt; font-weight: 600; margin-top: 8px; }\n"
    "window.kx-about label.kx-about-version { font-size: 11pt; color: alpha(currentColor, 0.7); }\n"
    "window.kx-about label.kx-about-tagline { font-style: italic; color: alpha(currentColor, 0.65);"
    " margin-top: 12px; }\n"
    "window.kx-about label.kx-about-copy { font-size: 9pt; color: alpha(currentColor, 0.55);"
    " margin-top: 16px; }\n";

// GTK 4.8 loads CSS text only through load_from_data.
void kx_css_provider_load_text(GtkCssProvider *provider, const char *css) {
  gtk_css_provider_load_from_data(provider, css, -1);
}

// An alert over a window with one button (GTK 4.8 has no GtkAlertDialog).
static void show_alert(GtkWindow *parent, const char *message, const char *detail) {
  GtkWidget *dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT,
                                             GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", message);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail);
  gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_window_destroy), NULL);
  gtk_window_present(GTK_WINDOW(dialog));
}

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

static void kx_install_icon_search_paths(void) {
  GdkDisplay *display = gdk_display_get_default();
  const char *self = kx_app_self_exe();
  if (!display || !self) return;
  GtkIconTheme *theme = gtk_icon_theme_get_for_display(display);
  char *dir = g_path_get_dirname(self);
  static const char *const rel[] = {"share/icons", "../share/icons", "../../data/icons"};
  for (const char *r : rel) {
    char *path = g_build_filename(dir, r, NULL);
    gtk_icon_theme_add_search_path(theme, path);
    g_free(path);
  }
  g_free(dir);
}

static void on_app_new_window(GSimpleAction *action, GVariant *parameter, gpointer app) {
  (void)action, (void)parameter;
  kx_window_open(GTK_APPLICATION(app), NULL);
}

static void on_app_new_tab(GSimpleAction *action, GVariant *parameter, gpointer app) {
  (void)action, (void)parameter;
  GtkWindow *shell = gtk_application_get_active_window(GTK_APPLICATION(app));
  if (!shell || !kx_browser_tabs(shell)) {
    kx_window_open(GTK_APPLICATION(app), NULL);
    return;
  }
  kx_window *tab = kx_browser_construct_tab(shell);
  if (!tab) return;
  if (*kx_app_home_url()) kx_window_load_url(tab, kx_app_home_url(), KX_LOAD_NAVIGATE);
  kx_browser_set_active(shell, tab);
  gtk_widget_grab_focus(tab->url_entry);
}

static void on_app_quit(GSimpleAction *action, GVariant *parameter, gpointer app) {
  (void)action, (void)parameter;
  g_application_quit(G_APPLICATION(app));
}

void kx_install_actions(GtkApplication *app, gpointer data) {
  (void)data;
  kx_install_icon_search_paths();
  GdkDisplay *display = gdk_display_get_default();
  if (display) {
    GtkCssProvider *provider = gtk_css_provider_new();
    kx_css_provider_load_text(provider, kx_install_css_css);
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
  }
  static const GActionEntry entries[] = {
      {"new-window", on_app_new_window, NULL, NULL, NULL, {0, 0, 0}},
      {"new-tab", on_app_new_tab, NULL, NULL, NULL, {0, 0, 0}},
      {"quit", on_app_quit, NULL, NULL, NULL, {0, 0, 0}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(app), entries, G_N_ELEMENTS(entries), app);
  kx_bookmarks_watch();
  for (const kx_accel_row &row : kx_accel_rows)
    gtk_application_set_accels_for_action(app, row.action, row.accels);
  for (int n = 1; n <= 9; n++) {
    char *action = g_strdup_printf("win.select-tab(%d)", n);
    char *accel = g_strdup_printf("<Primary>%d", n);
    const char *accels[] = {accel, NULL};
    gtk_application_set_accels_for_action(app, action, accels);
    g_free(action);
    g_free(accel);
  }
}

// ---------------------------------------------------------------------------
// Command line and activation
// ---------------------------------------------------------------------------

int kx_on_command_line(GApplication *app, GApplicationCommandLine *cmdline, gpointer data) {
  (void)data;
  g_clear_pointer(&g_shell.start_url, g_free);
  int argc = 0;
  char **argv = g_application_command_line_get_arguments(cmdline, &argc);
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (g_str_has_prefix(a, "--screenshot=")) {
      g_free(g_shell.screenshot_path);
      g_shell.screenshot_path = g_strdup(a + 13);
      if (g_shell.screenshot_delay < 1) g_shell.screenshot_delay = 3500;
    } else if (g_str_has_prefix(a, "--screenshot-delay=")) {
      g_shell.screenshot_delay = (int32_t)g_ascii_strtoll(a + 19, NULL, 10);
    } else if (g_str_has_prefix(a, "--screenshot-every=")) {
      g_shell.screenshot_interval = (int32_t)g_ascii_strtoll(a + 19, NULL, 10);
    } else if (a[0] != '-' && !g_shell.start_url) {
      g_shell.start_url = g_strdup(a);
    }
  }
  g_strfreev(argv);
  g_application_activate(app);
  return 0;
}

static void on_gtk_theme_changed(GObject *settings, GParamSpec *pspec, gpointer data) {
  (void)settings, (void)pspec, (void)data;
  kx_apply_user_prefs_to_css();
}

void kx_apply_user_prefs_to_css(void) {
  const kx_config *config = kx_config_get();
  GtkSettings *settings = gtk_settings_get_default();
  int dark = 0;
  int32_t scheme = config ? config->color_scheme : KX_COLOR_SCHEME_AUTO;
  if (scheme == KX_COLOR_SCHEME_DARK) {
    dark = 1;
  } else if (scheme == KX_COLOR_SCHEME_AUTO && settings) {
    gboolean prefer = FALSE;
    char *theme = NULL;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer, "gtk-theme-name", &theme,
                 NULL);
    char *lower = theme ? g_ascii_strdown(theme, -1) : NULL;
    dark = prefer || (lower && strstr(lower, "dark"));
    g_free(lower);
    g_free(theme);
  }
  int reduce = 0;
  int32_t motion = config ? config->reduced_motion : KX_REDUCED_MOTION_AUTO;
  if (motion == KX_REDUCED_MOTION_REDUCE) {
    reduce = 1;
  } else if (motion == KX_REDUCED_MOTION_AUTO && settings) {
    gboolean animations = TRUE;
    g_object_get(settings, "gtk-enable-animations", &animations, NULL);
    reduce = !animations;
  }
  g_shell.prefer_dark = dark;
  g_shell.reduce_motion = reduce;
}

void on_activate(GApplication *app, gpointer data) {
  (void)data;
  kx_install_icon_search_paths();
  kx_apply_user_prefs_to_css();
  static int connected = 0;
  GtkSettings *settings = gtk_settings_get_default();
  if (settings && !connected) {
    connected = 1;
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                     G_CALLBACK(on_gtk_theme_changed), NULL);
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_gtk_theme_changed), NULL);
    g_signal_connect(settings, "notify::gtk-enable-animations", G_CALLBACK(on_gtk_theme_changed),
                     NULL);
  }
  int restored = 0, restore_failed = 0, damaged = 0;
  if (!g_shell.recovery_done && kx_watchdog_child_is_recovery()) {
    g_shell.recovery_done = 1;
    if (g_shell.session_path)
      restored = kx_session_restore(GTK_APPLICATION(app), g_shell.session_path, &damaged);
  } else if (!g_shell.recovery_done && kx_watchdog_child_restore_failed()) {
    g_shell.recovery_done = 1;
    restore_failed = 1;
  }
  if (!restored) {
    const char *url = g_shell.start_url && *g_shell.start_url ? g_shell.start_url
                                                              : g_getenv("KX_STARTUP_URL");
    kx_window_open(GTK_APPLICATION(app), url);
  }
  if (restore_failed || (!restored && damaged)) {
    GList *windows = gtk_application_get_windows(GTK_APPLICATION(app));
    char *detail =
        restore_failed
            ? g_strdup("Restoring its pages failed twice, so Kestrava started without them.")
            : g_strdup_printf("Its session file was damaged: %d line%s could not be restored.",
                              damaged, damaged == 1 ? "" : "s");
    show_alert(windows ? GTK_WINDOW(windows->data) : NULL,
               "Kestrava could not restore your previous session", detail);
    g_free(detail);
  }
  if (g_shell.screenshot_path) {
    int32_t period =
        g_shell.screenshot_interval > 0 ? g_shell.screenshot_interval : g_shell.screenshot_delay;
    if (period >= 1) g_timeout_add((guint)period, kx_screenshot_timer_cb, app);
  }
}

// ---------------------------------------------------------------------------
// Session file
// ---------------------------------------------------------------------------

static int restorable(const char *url) {
  return g_str_has_prefix(url, "http://") || g_str_has_prefix(url, "https://") ||
         g_str_has_prefix(url, "file://");
}

char *kx_session_text(GtkApplication *app) {
  GString *out = g_string_new(NULL);
  for (GList *w = gtk_application_get_windows(app); w; w = w->next) {
    GPtrArray *tabs = kx_browser_tabs(GTK_WINDOW(w->data));
    for (guint i = 0; tabs && i < tabs->len; i++) {
      kx_window *tab = (kx_window *)tabs->pdata[i];
      const char *url = tab->pending_url ? tab->pending_url : kx_window_current_url(tab);
      if (url && restorable(url)) g_string_append_printf(out, "%s\n", url);
    }
  }
  return g_string_free(out, FALSE);
}

// The open tabs' addresses are private: the file is created 0600 and moved
// into place whole, so no reader sees it half written or with wider mode;
// a symbolic link in its place stays and its file is replaced. A file that
// cannot be written is named once, until a write works again.
int kx_session_write_file(const char *path, const char *text) {
  static int failed = 0;
  if (!path || !*path) return 0;
  GError *error = NULL;
  int ok = kx_profile_file_replace(path, text ? text : "", -1, 0600, &error);
  if (!ok && !failed) g_warning("session: failed to write %s: %s", path, error->message);
  failed = !ok;
  g_clear_error(&error);
  return ok;
}

gboolean kx_session_write_cb(gpointer app) {
  char *text = kx_session_text(GTK_APPLICATION(app));
  kx_session_write_file(g_shell.session_path, text);
  g_free(text);
  return G_SOURCE_CONTINUE;
}

// 1 when a session line (`length` bytes, trimmed) is an address the
// session writer may have written: one serialised URL of a restorable
// scheme, without a NUL or other control byte, UTF-8 (the address goes
// into the tab's label and entry as text), without a blank.
static int session_line_ok(const char *line, size_t length) {
  for (size_t i = 0; i < length; i++) {
    unsigned char c = (unsigned char)line[i];
    if (c < 0x20 || c == 0x7f) return 0;
  }
  if (length < 7 || !g_utf8_validate(line, (gssize)length, NULL)) return 0;
  char *url = g_strndup(line, length);
  int ok = restorable(url) && kx_url_is_valid_absolute(url);
  g_free(url);
  return ok;
}

GPtrArray *kx_session_parse(const char *text, size_t length, int *damaged, int *first) {
  GPtrArray *urls = g_ptr_array_new_with_free_func(g_free);
  int bad = 0, first_bad = 0;
  const char *p = text, *end = text ? text + length : NULL;
  for (int number = 1; p && p < end; number++) {
    const char *lf = (const char *)memchr(p, '\n', (size_t)(end - p));
    const char *line = p;
    size_t n = lf ? (size_t)(lf - p) : (size_t)(end - p);
    p = lf ? lf + 1 : end;
    // A NUL is one damaged byte of its line, not the end of the file.
    int has_nul = memchr(line, 0, n) != NULL;
    while (n > 0 && g_ascii_isspace(line[0]) && line[0]) line++, n--;
    while (n > 0 && g_ascii_isspace(line[n - 1]) && line[n - 1]) n--;
    if (n == 0 && !has_nul) continue;
    // Every line the writer writes ends with a line feed: a last line
    // without one was cut short, however whole its address looks.
    if (!has_nul && lf && session_line_ok(line, n)) {
      g_ptr_array_add(urls, g_strndup(line, n));
    } else if (!bad++) {
      first_bad = number;
    }
  }
  if (damaged) *damaged = bad;
  if (first) *first = first_bad;
  return urls;
}

GPtrArray *kx_session_read(const char *path, int *cut, int *damaged) {
  if (cut) *cut = 0;
  if (damaged) *damaged = 0;
  if (!path || !*path) return NULL;
  // Only a regular file is read, opened without blocking: a pipe or device
  // put in its place would stall the window.
  int fd = g_open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0) {
    // No file yet is no session; one that is there but cannot be read is
    // named.
    if (errno != ENOENT) g_warning("session: failed to read %s: %s", path, g_strerror(errno));
    return NULL;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    g_warning("session: failed to read %s: it is not a regular file", path);
    close(fd);
    return NULL;
  }
  GString *text = g_string_sized_new(MIN((size_t)st.st_size, KX_SESSION_MAX_BYTES) + 1);
  char chunk[65536];
  int more = 0, failed = 0;
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = errno;
    if (n <= 0) break;
    size_t room = KX_SESSION_MAX_BYTES - text->len;
    if ((size_t)n > room) {
      g_string_append_len(text, chunk, (gssize)room);
      more = 1;
      break;
    }
    g_string_append_len(text, chunk, n);
  }
  close(fd);
  if (failed) {
    g_warning("session: failed to read %s: %s", path, g_strerror(failed));
    g_string_free(text, TRUE);
    return NULL;
  }
  if (more) {
    // The last line read is cut short by the bound, not by damage: it is
    // left out.
    const char *end = (const char *)memrchr(text->str, '\n', text->len);
    g_string_truncate(text, end ? (gsize)(end - text->str) + 1 : 0);
  }
  int bad = 0, first = 0;
  GPtrArray *urls = kx_session_parse(text->str, text->len, &bad, &first);
  g_string_free(text, TRUE);
  if (bad)
    g_warning("session: %s: %d damaged line%s skipped (the first is line %d)", path, bad,
              bad == 1 ? "" : "s", first);
  if (urls->len > KX_SESSION_MAX_TABS) {
    g_ptr_array_set_size(urls, KX_SESSION_MAX_TABS);
    more = 1;
  }
  if (cut) *cut = more;
  if (damaged) *damaged = bad;
  return urls;
}

int kx_session_restore(GtkApplication *app, const char *path, int *damaged) {
  int cut = 0, bad = 0;
  GPtrArray *urls = kx_session_read(path, &cut, &bad);
  if (damaged) *damaged = bad;
  if (!urls) return 0;
  int count = (int)urls->len;
  if (count > 0) {
    GtkWindow *shell = kx_browser_open_shell(app);
    kx_window *first = NULL;
    for (guint i = 0; i < urls->len; i++) {
      kx_window *tab = kx_browser_construct_tab(shell);
      if (!tab) continue;
      const char *url = (const char *)urls->pdata[i];
      tab->pending_url = g_strdup(url);
      gtk_editable_set_text(GTK_EDITABLE(tab->url_entry), url);
      char *label = g_utf8_substring(url, 0, MIN(g_utf8_strlen(url, -1), 40));
      gtk_label_set_text(GTK_LABEL(tab->tab_label), label);
      g_free(label);
      if (!first) first = tab;
    }
    gtk_window_maximize(shell);
    gtk_window_present(shell);
    kx_browser_set_active(shell, first);
    char *damage = bad ? g_strdup_printf(" %d damaged line%s of the session file could not be "
                                         "restored.",
                                         bad, bad == 1 ? "" : "s")
                       : NULL;
    char *detail = g_strdup_printf(
        "Restored %u page%s from your previous session. Click a tab to reload it.%s%s",
        (unsigned)count, count == 1 ? "" : "s",
        cut ? " The rest of the session was too large to restore." : "", damage ? damage : "");
    g_free(damage);
    show_alert(shell, "Kestrava recovered after an unexpected exit", detail);
    g_free(detail);
  }
  g_ptr_array_free(urls, TRUE);
  return count;
}

// ---------------------------------------------------------------------------
// Timed screenshots
// ---------------------------------------------------------------------------

char *kx_screenshot_name(const char *path, int32_t interval, int32_t count) {
  // A link, a device or a pipe (/dev/stdout) takes every shot itself: no
  // numbered file is made beside its name.
  if (interval <= 0 || kx_output_leads_elsewhere(path)) return g_strdup(path);
  const char *dot = strrchr(path, '.');
  if (!dot) return g_strdup_printf("%s-%03d.png", path, count);
  return g_strdup_printf("%.*s-%03d%s", (int)(dot - path), path, count, dot);
}

gboolean kx_screenshot_timer_cb(gpointer app) {
  GtkWindow *shell = gtk_application_get_active_window(GTK_APPLICATION(app));
  kx_window *tab = kx_browser_active_tab(shell);
  if (!shell || !tab || !g_shell.screenshot_path) return G_SOURCE_REMOVE;
  char *name =
      kx_screenshot_name(g_shell.screenshot_path, g_shell.screenshot_interval,
                         g_shell.screenshot_count);
  g_shell.screenshot_count++;
  if (kx_window_screenshot_to(tab, name))
    fprintf(stderr, "[screenshot] wrote %s\n", name);
  else
    fprintf(stderr, "[screenshot] failed to write %s\n", name);
  g_free(name);
  return g_shell.screenshot_interval > 0 && g_shell.screenshot_count < 60 ? G_SOURCE_CONTINUE
                                                                          : G_SOURCE_REMOVE;
}

// ---------------------------------------------------------------------------
// The application
// ---------------------------------------------------------------------------

// A stop asked of the process (SIGTERM, which the supervisor passes on when
// it is stopped, or SIGINT from a terminal) ends the browser as quitting
// does, so that what it keeps to write later (the last batch of cookies,
// local storage, the caches) reaches the disk instead of dying with it.
static gboolean quit_on_signal(gpointer app) {
  g_application_quit(G_APPLICATION(app));
  return G_SOURCE_CONTINUE;
}

GtkApplication *kx_app_new(void) {
  GtkApplication *app = gtk_application_new(
      KX_APPLICATION_ID, (GApplicationFlags)(G_APPLICATION_NON_UNIQUE |
                                             G_APPLICATION_HANDLES_COMMAND_LINE));
  g_signal_connect(app, "startup", G_CALLBACK(kx_install_actions), NULL);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), NULL);
  g_signal_connect(app, "command-line", G_CALLBACK(kx_on_command_line), NULL);
  kx_font_set_loaded_cb(kx_main_on_font_loaded, app);
  return app;
}

int kx_app_run_browser(int argc, char **argv) {
  kx_app_bookmarks_init();
  // The window paints every page it lays out: layout keeps the text it
  // shapes for painting to draw.
  kx_layout_set_keep_shaped(1);
  GtkApplication *app = kx_app_new();
  if (kx_watchdog_is_child(argc, argv)) {
    const kx_config *config = kx_config_get();
    kx_watchdog_child_arm_hang_monitor(config ? config->js_eval_budget_ms : 60000);
  }
  const char *session = kx_watchdog_child_session_arg(argc, argv);
  g_clear_pointer(&g_shell.session_path, g_free);
  g_shell.session_path = session ? g_strdup(session) : NULL;
  if (session && *session) g_timeout_add_seconds(3, kx_session_write_cb, app);
  guint on_term = g_unix_signal_add(SIGTERM, quit_on_signal, app);
  guint on_int = g_unix_signal_add(SIGINT, quit_on_signal, app);
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_source_remove(on_term);
  g_source_remove(on_int);
  // Quitting (Ctrl+Q, the menu's Exit) leaves the windows standing: they
  // are destroyed here, so that every tab drops its page as a closed one
  // does (its document, layout and script context, whose storage is
  // written first). A window's destruction may take others with it (its
  // developer window), so the list is read again each time.
  for (GList *w; (w = gtk_application_get_windows(app)) != NULL;)
    gtk_window_destroy(GTK_WINDOW(w->data));
  g_object_unref(app);
  kx_app_bookmarks_shutdown();
  g_clear_pointer(&g_shell.start_url, g_free);
  g_clear_pointer(&g_shell.home_url, g_free);
  g_clear_pointer(&g_shell.session_path, g_free);
  g_clear_pointer(&g_shell.screenshot_path, g_free);
  return status;
}
