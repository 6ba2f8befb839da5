// Process start-up: the superuser refusal, the own executable path, the
// configuration, the debug log with its GLib log writer, the command line,
// and networking around either mode.
#include "shell/kx_shell.h"

#include <errno.h>
#include <glib/gstdio.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/kx_core.h"
#include "net/kx_net.h"
#include "resources/kx_resources.h"
#include "script/kx_script.h"
#include "shell/cmdline.h"
#include "shell/shell_internal.h"
#include "graphics/kx_graphics.h"

static char *g_self_exe = NULL;

const char *kx_app_self_exe(void) { return g_self_exe; }

// The running image's real path comes from /proc/self/exe; without it the
// start name is made absolute (directly or through a search of PATH).
const char *kx_app_init_self_exe(const char *argv0) {
  if (g_self_exe) return g_self_exe;
  char *link = g_file_read_link("/proc/self/exe", NULL);
  if (link && *link) {
    char *real = realpath(link, NULL);
    if (real) {
      g_self_exe = g_strdup(real);
      free(real);
      g_free(link);
    } else {
      g_self_exe = link;
    }
  } else {
    g_free(link);
  }
  if (!g_self_exe && argv0 && *argv0) {
    if (g_path_is_absolute(argv0)) {
      g_self_exe = g_strdup(argv0);
    } else {
      g_self_exe = g_find_program_in_path(argv0);
      if (!g_self_exe) g_self_exe = g_strdup(argv0);
    }
  }
  if (!g_self_exe)
    g_debug("init_self_exe: could not resolve own binary path; new-window will run in-process");
  return g_self_exe;
}

// Reads a whole-argument decimal integer within [min, max]; 1 when taken.
static int read_bounded(const char *text, int64_t min, int64_t max, int32_t *out) {
  if (!text || !*text) return 0;
  char *end = NULL;
  errno = 0;
  gint64 v = g_ascii_strtoll(text, &end, 10);
  if (errno != 0 || !end || *end != 0 || v < min || v > max) return 0;
  *out = (int32_t)v;
  return 1;
}

// Every option the command line takes, in the order --help lists them. A
// name ending in "=" takes the rest of the argument as its value.
struct option_row {
  const char *name;
  const char *value;  // what the value is, for --help; NULL without one
  const char *help;
};

static const option_row kOptions[] = {
    {"--help", NULL, "print these options and exit"},
    {"--version", NULL, "print the version and exit"},
    {"--print-config", NULL, "print the effective configuration and exit"},
    {"--proxy=", "URL", "send every request through this proxy"},
    {"--gsk-renderer=", "NAME", "GTK renderer: auto, gl, ngl, vulkan or cairo"},
    {"--screenshot=", "PATH", "write a PNG of the active tab to PATH"},
    {"--screenshot-delay=", "MS", "take the screenshot after MS milliseconds (3500)"},
    {"--screenshot-every=", "MS", "take a screenshot every MS milliseconds, at most 60"},
    {"--watchdog", NULL, "run under the crash supervisor even when configured off"},
    {"--no-watchdog", NULL, "run without the crash supervisor"},
    {"--watchdog-child", NULL, "set by the supervisor for the browser it runs"},
    {"--watchdog-session=", "PATH", "set by the supervisor: its session file"},
    {"--headless", NULL, "load the page without a window and write the result"},
    {"--url=", "URL", "the page of a headless run (else the first bare argument)"},
    {"--dump=", "MODE", "headless output: text, dom, layout, png:PATH or pdf:PATH"},
    {"--viewport=", "N", "headless layout width in CSS pixels, 1 to 99999 (1000)"},
    {"--viewport-height=", "N", "headless viewport height (three quarters of the width)"},
    {"--settle-ms=", "MS", "headless settling time, 0 to 599999 (200)"},
    {"--time-ms=", "MS", "animation time of the second picture, 0 to 599999 (1000)"},
    {"--act=", "ACTIONS", "headless actions: \"click X,Y; type text; key Enter; wait 100\""},
    {"--eval=", "SCRIPT", "evaluate SCRIPT in the page and print its value"},
    {"--inspect=", "SELECTORS", "print how the matching elements were laid out"},
    {"--inspect-at=", "X,Y", "print how the element at that point was laid out"},
    {"--debug", NULL, "print every debug-log record"},
    {"--debug=", "LEVELS", "print these debug-log levels: info,warn,error,render,net,js,all"},
};

char *kx_app_usage_text(void) {
  GString *out = g_string_new("Usage: kestrava [OPTION...] [URL]\n");
  for (const option_row &row : kOptions) {
    char *name = g_strconcat(row.name, row.value ? row.value : "", NULL);
    g_string_append_printf(out, "  %-24s %s\n", name, row.help);
    g_free(name);
  }
  return g_string_free(out, FALSE);
}

static int known_option(const char *arg) {
  for (const option_row &row : kOptions) {
    size_t n = strlen(row.name);
    if (row.name[n - 1] == '=' ? strncmp(arg, row.name, n) == 0 : strcmp(arg, row.name) == 0)
      return 1;
  }
  return 0;
}

kx_args_kind kx_app_check_arguments(int argc, char **argv, const char **unknown) {
  *unknown = NULL;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (!a) continue;
    // Nothing after --print-config is looked at.
    if (strcmp(a, "--print-config") == 0) return KX_ARGS_RUN;
    if (strcmp(a, "--help") == 0) return KX_ARGS_HELP;
    if (strcmp(a, "--version") == 0) return KX_ARGS_VERSION;
    if (a[0] == '-' && !known_option(a)) {
      *unknown = a;
      return KX_ARGS_UNKNOWN;
    }
  }
  return KX_ARGS_RUN;
}

static const char *after_prefix(const char *arg, const char *prefix) {
  size_t n = strlen(prefix);
  return strncmp(arg, prefix, n) == 0 ? arg + n : NULL;
}

void kx_app_parse_options(int argc, char **argv, kx_cmdline *out) {
  memset(out, 0, sizeof *out);
  kx_headless_opts *h = &out->headless;
  h->viewport_width = 1000;
  h->settle_ms = 200;
  h->time_ms = 1000;
  int url_from_option = 0;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    const char *v;
    if (!a) continue;
    if ((v = after_prefix(a, "--proxy="))) {
      out->proxy = v;
    } else if ((v = after_prefix(a, "--gsk-renderer="))) {
      out->gsk_renderer = v;
    } else if (strcmp(a, "--print-config") == 0) {
      out->print_config = 1;
      return;  // nothing after it is looked at
    } else if (strcmp(a, "--headless") == 0) {
      out->headless_mode = 1;
    } else if ((v = after_prefix(a, "--dump="))) {
      out->dump_given = 1;
      if (strcmp(v, "text") == 0) {
        h->dump_mode = KX_DUMP_TEXT;
      } else if (strcmp(v, "dom") == 0) {
        h->dump_mode = KX_DUMP_DOM;
      } else if (strcmp(v, "layout") == 0) {
        h->dump_mode = KX_DUMP_LAYOUT;
      } else if (strncmp(v, "png:", 4) == 0) {
        h->dump_mode = KX_DUMP_PNG;
        h->output_path = v + 4;
      } else if (strncmp(v, "pdf:", 4) == 0) {
        h->dump_mode = KX_DUMP_PDF;
        h->output_path = v + 4;
      }
    } else if ((v = after_prefix(a, "--viewport="))) {
      read_bounded(v, 1, 99999, &h->viewport_width);
    } else if ((v = after_prefix(a, "--viewport-height="))) {
      read_bounded(v, 1, 99999, &h->viewport_height);
    } else if ((v = after_prefix(a, "--settle-ms="))) {
      read_bounded(v, 0, 599999, &h->settle_ms);
    } else if ((v = after_prefix(a, "--time-ms="))) {
      read_bounded(v, 0, 599999, &h->time_ms);
    } else if ((v = after_prefix(a, "--act="))) {
      h->act = v;
    } else if ((v = after_prefix(a, "--eval="))) {
      h->eval = v;
    } else if ((v = after_prefix(a, "--inspect="))) {
      h->inspect = v;
    } else if ((v = after_prefix(a, "--inspect-at="))) {
      h->inspect_at = v;
    } else if (strcmp(a, "--debug") == 0) {
      h->debug_mask = kx_headless_debug_mask("all");
    } else if ((v = after_prefix(a, "--debug="))) {
      h->debug_mask = kx_headless_debug_mask(v);
    } else if ((v = after_prefix(a, "--url="))) {
      h->url = v;
      url_from_option = 1;
    } else if (a[0] != '-') {
      // The first bare argument is the page, unless --url= named one.
      if (!url_from_option && !h->url) h->url = a;
    }
  }
  if (!out->dump_given && (h->inspect || h->inspect_at)) h->dump_mode = KX_DUMP_INSPECT;
}

void kx_app_make_output_dirs(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    const char *path = NULL;
    if (!a) continue;
    if (strncmp(a, "--dump=png:", 11) == 0 || strncmp(a, "--dump=pdf:", 11) == 0)
      path = a + 11;
    else if (strncmp(a, "--screenshot=", 13) == 0)
      path = a + 13;
    if (!path || !*path || path[0] == '-') continue;
    char *dir = g_path_get_dirname(path);
    if (*dir) {
      g_mkdir_with_parents(dir, 0700);
      kx_security_add_writable_dir(dir);
    }
    g_free(dir);
  }
}

// Toolkit messages that say nothing useful and would only flood the log.
static const char *const kDroppedMessages[] = {
    "win32 session dbus binary not found",
    "but sizes must be >= 0",
    "Baselines must be inside the widget size",
    "without a current allocation",
    "No IM module matching GTK_IM_MODULE=",
};

GLogWriterOutput kx_log_writer(GLogLevelFlags level, const GLogField *fields, gsize n_fields,
                               gpointer user_data) {
  const char *message = NULL;
  const char *category = NULL;
  for (gsize i = 0; i < n_fields; i++) {
    const GLogField *f = &fields[i];
    if (!f->value) continue;
    if (strcmp(f->key, "MESSAGE") == 0) {
      message = (const char *)f->value;
      for (const char *drop : kDroppedMessages)
        if (strstr(message, drop)) return G_LOG_WRITER_HANDLED;
    } else if (strcmp(f->key, "GLIB_DOMAIN") == 0) {
      category = (const char *)f->value;
    }
  }
  if (message) {
    int32_t dl = KX_DLOG_INFO;
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
      dl = KX_DLOG_ERROR;
    else if (level & G_LOG_LEVEL_WARNING)
      dl = KX_DLOG_WARN;
    kx_debug_log_emit(dl, category ? category : "glib", "%s", message);
  }
  return g_log_writer_default(level, fields, n_fields, user_data);
}

// Networking, the caches and the web fonts for either mode: the --proxy= override first,
// so that no request goes out without it; a headless run logs one line per
// request when the net level of the debug log is asked for. Local files
// stay under the network's own rule (top-level and file: pages only), so
// file access is never opened to every initiator.
static void start_network(const kx_cmdline *cmd) {
  if (cmd->proxy) kx_net_set_proxy_override(cmd->proxy);
  kx_net_init();
  if (cmd->headless_mode && (cmd->headless.debug_mask & (1u << KX_DLOG_NET)))
    kx_net_set_log_fetches(1);
  kx_cache_init();
  kx_bcache_init();
  kx_font_init();
}

static void stop_network(void) {
  kx_font_shutdown();
  kx_bcache_shutdown();
  kx_cache_shutdown();
  kx_net_shutdown();
}

// The file URL of a local path given as the page, or NULL when the text
// names no file. A path may end in a query or a fragment ("page.html#sec"):
// when the whole text is no file name, the part before the first "?" or
// "#" is, and the rest is kept on the URL.
static char *local_page_url(const char *text) {
  size_t name_len = strlen(text);
  if (!g_file_test(text, G_FILE_TEST_EXISTS)) name_len = strcspn(text, "?#");
  char *name = g_strndup(text, name_len);
  char *path = name_len && g_file_test(name, G_FILE_TEST_EXISTS) ? g_canonicalize_filename(name, NULL)
                                                                 : NULL;
  char *file_url = path ? g_filename_to_uri(path, NULL, NULL) : NULL;
  char *out = file_url ? g_strconcat(file_url, text + name_len, NULL) : NULL;
  g_free(file_url);
  g_free(path);
  g_free(name);
  return out;
}

// Headless mode: one runner call. A page named by a local path is loaded
// through the file URL of its canonical path.
static int run_headless(kx_headless_opts *opts) {
  char *file_url = NULL;
  const char *url = opts->url;
  if (url && *url && !strstr(url, "://") && !g_str_has_prefix(url, "about:") &&
      !g_str_has_prefix(url, "data:")) {
    file_url = local_page_url(url);
    if (file_url) opts->url = file_url;
  }
  int status = kx_headless_run(opts);
  opts->url = url;
  g_free(file_url);
  return status;
}

// The toolkit's renderer: a known name goes to GSK_RENDERER in lower case
// unless the environment already chose; auto, default, system or nothing
// leave the toolkit's choice.
void kx_app_select_renderer(const char *name) {
  if (g_getenv("GSK_RENDERER") || !name || !*name) return;
  static const char *const keep[] = {"auto", "default", "system"};
  for (const char *k : keep)
    if (g_ascii_strcasecmp(name, k) == 0) return;
  static const char *const known[] = {"gl", "ngl", "opengl", "vulkan", "cairo", "help"};
  for (const char *k : known)
    if (g_ascii_strcasecmp(name, k) == 0) {
      g_setenv("GSK_RENDERER", k, TRUE);
      return;
    }
  g_warning("ignoring unknown gsk_renderer '%s' (expected one of: auto, gl, ngl, vulkan, cairo)",
            name);
}

// The window needs the toolkit, which is loaded only now (a headless run
// never maps it): without it the run ends here with the loader's reason,
// before a supervisor would restart a child that cannot start either.
static int window_toolkit_ready(void) {
  char *why = NULL;
  if (kx_toolkit_load(&why)) return 1;
  fprintf(stderr,
          "kestrava: the window needs %s, which could not be loaded (%s); --headless runs without it\n",
          KX_TOOLKIT_SONAME, why);
  g_free(why);
  return 0;
}

// The one line that says there is no display to open a window on.
static void say_no_display(void) {
  const char *x11 = g_getenv("DISPLAY"), *wayland = g_getenv("WAYLAND_DISPLAY");
  const char *name = x11 && *x11 ? x11 : wayland && *wayland ? wayland : NULL;
  if (name)
    fprintf(stderr, "kestrava: cannot open the display %s; --headless runs without one\n", name);
  else
    fprintf(stderr,
            "kestrava: no display to open a window on (DISPLAY is not set); --headless runs "
            "without one\n");
}

// 1 when the environment names no display GTK could open a window on:
// neither DISPLAY nor WAYLAND_DISPLAY is set, and there is no Wayland
// server at its default socket. A supervisor looks first: its children
// could not open a window either, and no restart would change that. (A
// display that is named but cannot be opened is found by the child, which
// tells its supervisor with KX_EXIT_NO_DISPLAY.)
static int no_display_named(void) {
  const char *x11 = g_getenv("DISPLAY"), *wayland = g_getenv("WAYLAND_DISPLAY");
  if ((x11 && *x11) || (wayland && *wayland)) return 0;
  char *socket = g_build_filename(g_get_user_runtime_dir(), "wayland-0", NULL);
  int present = g_file_test(socket, G_FILE_TEST_EXISTS);
  g_free(socket);
  return !present;
}

int kx_app_main(int argc, char **argv) {
  g_shell.start_us = g_get_monotonic_time();
  if (!kx_security_refuse_root()) return 77;
  // --help, --version and an unknown option are answered before anything
  // starts, in every mode.
  const char *unknown = NULL;
  switch (kx_app_check_arguments(argc, argv, &unknown)) {
    case KX_ARGS_HELP: {
      char *usage = kx_app_usage_text();
      fputs(usage, stdout);
      g_free(usage);
      return 0;
    }
    case KX_ARGS_VERSION:
      fputs("Kestrava " KX_PRODUCT_VERSION "\n", stdout);
      return 0;
    case KX_ARGS_UNKNOWN: {
      char *safe = g_strescape(unknown, NULL);
      char *usage = kx_app_usage_text();
      fprintf(stderr, "kestrava: unknown option '%s'\n%s", safe, usage);
      g_free(usage);
      g_free(safe);
      return 2;
    }
    case KX_ARGS_RUN:
      break;
  }
  kx_app_init_self_exe(argc > 0 ? argv[0] : NULL);
  kx_net_set_self_exe(kx_app_self_exe());
  kx_config_init();
  const kx_config *config = kx_config_get();
  if (kx_watchdog_should_supervise(argc, argv, config ? config->watchdog_enabled : 1)) {
    int ready = window_toolkit_ready();
    if (ready && no_display_named()) {
      say_no_display();
      ready = 0;
    }
    if (!ready) {
      g_clear_pointer(&g_self_exe, g_free);
      kx_config_shutdown();
      return 1;
    }
    int supervisor_status = kx_watchdog_run_supervisor(kx_app_self_exe(), argc, argv);
    g_clear_pointer(&g_self_exe, g_free);
    kx_config_shutdown();
    return supervisor_status;
  }
  kx_security_win32_mitigations_init();
  kx_app_make_output_dirs(argc, argv);
  kx_media_broker_start();
  kx_media_set_open_uri_handler(kx_media_open_uri_cb);
  kx_security_sandbox_init(kx_app_self_exe());
  kx_security_seccomp_init();
  kx_debug_log_init();
  g_log_set_writer_func(kx_log_writer, NULL, NULL);

  kx_cmdline cmd;
  kx_app_parse_options(argc, argv, &cmd);
  int status;
  if (cmd.print_config) {
    char *text = kx_config_dump();
    fputs(text, stdout);
    fflush(stdout);
    g_free(text);
    status = 0;
  } else if (cmd.headless_mode) {
    start_network(&cmd);
    status = run_headless(&cmd.headless);
    stop_network();
  } else if (!window_toolkit_ready()) {
    status = 1;
  } else {
    const char *renderer = cmd.gsk_renderer ? cmd.gsk_renderer
                           : kx_config_get()   ? kx_config_get()->gsk_renderer
                                               : NULL;
    kx_app_select_renderer(renderer);
    if (!gtk_init_check()) {
      // A supervised child tells its supervisor not to start another.
      say_no_display();
      status = kx_watchdog_is_child(argc, argv) ? KX_EXIT_NO_DISPLAY : 1;
    } else {
      kx_app_set_home_url(kx_config_get() && kx_config_get()->home_url
                              ? kx_config_get()->home_url
                              : "");
      start_network(&cmd);
      status = kx_app_run_browser(argc, argv);
      stop_network();
    }
  }
  g_clear_pointer(&g_self_exe, g_free);
  kx_config_shutdown();
  return status;
}
