// The media hand-off: the browser plays no audio or video itself; a
// medium's URL (or a streaming page's) goes to an external player found on
// PATH, else to the system's handler for the URL, else an alert offers the
// player's web site in a new tab.
#include <string.h>

#include "shell/shell_internal.h"

static kx_media_open_uri_fn g_open_uri_handler;

// Players in the order they are tried, by their command names.
static const char *const kPlayers[] = {"vlc", "mpv"};
// The player the alert suggests, and its web site.
#define KX_SUGGESTED_PLAYER "VLC"
#define KX_SUGGESTED_PLAYER_URL "https://www.videolan.org/vlc/"

void kx_media_set_open_uri_handler(kx_media_open_uri_fn handler) { g_open_uri_handler = handler; }

// Players are started directly; there is no helper process to start.
void kx_media_broker_start(void) {}

// A player reads its arguments as options when they begin with "-", and a
// control byte could end or split a command; only web and local files are
// handed over, never a scheme a player would treat as a command of its own.
int kx_media_url_allowed(const char *url) {
  if (!url || !*url || url[0] == '-') return 0;
  size_t length = strlen(url);
  if (length > 8192) return 0;
  for (size_t i = 0; i < length; i++) {
    unsigned char c = (unsigned char)url[i];
    if (c < 0x20 || c == 0x7F) return 0;
  }
  static const char *const schemes[] = {"http://", "https://", "file://"};
  for (const char *scheme : schemes)
    if (strncmp(url, scheme, strlen(scheme)) == 0) return 1;
  return 0;
}

// Starts `program` (a full path) with the URL as its one argument: an
// argument vector, no shell; output discarded; GLib reaps the child.
static int spawn_player(const char *program, const char *url) {
  const char *argv[] = {program, url, NULL};
  GError *error = NULL;
  gboolean ok = g_spawn_async(
      NULL, (char **)argv, NULL,
      (GSpawnFlags)(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), NULL, NULL, NULL,
      &error);
  if (!ok)
    g_warning("kx_media: failed to launch %s: %s", program,
              error && error->message ? error->message : "unknown error");
  g_clear_error(&error);
  return ok ? 1 : 0;
}

// The alert's record: the shell window (a weak pointer, NULL once the
// window is gone) and the web site to offer.
struct kx_media_suggestion {
  GtkWindow *window;
  char *url;
};

static void kx_media_suggest_response(int button, gpointer data) {
  kx_media_suggestion *record = (kx_media_suggestion *)data;
  if (button == 0 && g_open_uri_handler && record->window)
    g_open_uri_handler(record->window, record->url);
  if (record->window)
    g_object_remove_weak_pointer(G_OBJECT(record->window), (gpointer *)&record->window);
  g_free(record->url);
  g_free(record);
}

static void suggest_player(GtkWindow *window, int is_video, int is_page) {
  char *detail =
      is_page ? g_strdup_printf("Kestrava plays it by handing the link to an external player. "
                                "Install %s to play it.",
                                KX_SUGGESTED_PLAYER)
              : g_strdup_printf("Kestrava plays %s by handing the link to an external player. "
                                "Install %s to play this content.",
                                is_video ? "video" : "audio", KX_SUGGESTED_PLAYER);
  const char *message =
      is_page ? "This looks like a streaming page." : "No media player was found.";
  char *get = g_strdup_printf("Get %s", KX_SUGGESTED_PLAYER);
  const char *buttons[] = {get, "Close", NULL};
  kx_media_suggestion *record = g_new0(kx_media_suggestion, 1);
  record->window = window;
  record->url = g_strdup(KX_SUGGESTED_PLAYER_URL);
  if (window) g_object_add_weak_pointer(G_OBJECT(window), (gpointer *)&record->window);
  kx_alert_show(window, 1, message, detail, buttons, 0, kx_media_suggest_response, record);
  g_free(get);
  g_free(detail);
}

int kx_media_launch_external(GtkWindow *window, const char *url, int is_video, int is_page) {
  if (!kx_media_url_allowed(url)) return 0;
  for (const char *name : kPlayers) {
    char *program = g_find_program_in_path(name);
    int started = program && spawn_player(program, url);
    g_free(program);
    if (started) return 1;
  }
  GError *error = NULL;
  if (g_app_info_launch_default_for_uri(url, NULL, &error)) return 1;
  g_warning("kx_media: failed to launch %s: %s", "the default application",
            error && error->message ? error->message : "unknown error");
  g_clear_error(&error);
  suggest_player(window, is_video, is_page);
  return 0;
}

void kx_media_open_uri_cb(GtkWindow *toplevel, const char *uri) {
  if (!toplevel || !uri) return;
  kx_window *tab = kx_browser_construct_tab(toplevel);
  if (!tab) return;
  const char *target = *uri ? uri : kx_app_home_url();
  if (*target) kx_window_load_url(tab, target, KX_LOAD_NAVIGATE);
}
