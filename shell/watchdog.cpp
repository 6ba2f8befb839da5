// The crash watchdog: a supervisor that runs the browser as a child of the
// same executable, restarts it after a crash with recovery asked for (and
// without the session once restoring it failed twice), and gives up when
// it keeps failing; and, in the child, a hang monitor that aborts a
// browser whose main loop stopped answering.
//
// The child is started from the executable's own resolved path with an
// argument vector, never through a shell or a search of PATH, so no
// argument or environment value can change what runs.
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>

#include "shell/shell_internal.h"

namespace {

constexpr int64_t kFailureWindowUs = 60 * G_USEC_PER_SEC;
constexpr int kMaxFailures = 5;  // the sixth failure in a window ends it
constexpr guint kRespawnDelayMs = 1000;
// Restores in a row that may fail before a child starts without the session.
constexpr int kMaxRestoreFailures = 2;

// How a child is started.
enum spawn_kind {
  KX_SPAWN_FIRST,            // the first child: nothing to recover
  KX_SPAWN_RECOVER,          // after a failure: restore the session's tabs
  KX_SPAWN_WITHOUT_SESSION,  // restoring failed twice: start without it, and say so
};

struct kx_watchdog {
  char **child_argv;  // owned, NULL-terminated
  char *session_path;  // owned
  GMainLoop *loop;
  GPid pid;
  int child_running;
  int stopping;
  guint child_watch;
  guint respawn;  // the restart due after a failure; 0 when none is
  int32_t failures;
  int64_t window_start;
  int32_t status;
  int recovering;            // the running child was asked to restore the session
  int64_t spawned_at;        // wall-clock microseconds of the running child's start
  int32_t restore_failures;  // restoring children in a row that failed before writing it
};

int is_watchdog_arg(const char *a) {
  return strcmp(a, "--watchdog") == 0 || strcmp(a, "--no-watchdog") == 0 ||
         strcmp(a, "--watchdog-child") == 0 || g_str_has_prefix(a, "--watchdog-session=");
}

void kx_watchdog_child_exited(GPid pid, gint wait_status, gpointer data);

int kx_watchdog_spawn(kx_watchdog *w, spawn_kind kind) {
  char **env = g_get_environ();
  if (kind == KX_SPAWN_RECOVER)
    env = g_environ_setenv(env, "KX_WATCHDOG_RECOVER", "1", TRUE);
  else
    env = g_environ_unsetenv(env, "KX_WATCHDOG_RECOVER");
  if (kind == KX_SPAWN_WITHOUT_SESSION)
    env = g_environ_setenv(env, "KX_WATCHDOG_RESTORE_FAILED", "1", TRUE);
  else
    env = g_environ_unsetenv(env, "KX_WATCHDOG_RESTORE_FAILED");
  GError *error = NULL;
  GPid pid = 0;
  int ok = w->child_argv[0] && *w->child_argv[0] &&
           g_spawn_async(NULL, w->child_argv, env, G_SPAWN_DO_NOT_REAP_CHILD, NULL, NULL, &pid,
                         &error);
  g_strfreev(env);
  if (!ok) {
    g_warning("kx_watchdog: failed to launch browser: %s",
              error && error->message ? error->message : "unknown error");
    g_clear_error(&error);
    w->status = 1;
    g_main_loop_quit(w->loop);
    return 0;
  }
  w->pid = pid;
  w->child_running = 1;
  w->recovering = kind == KX_SPAWN_RECOVER;
  w->spawned_at = g_get_real_time();
  w->child_watch = g_child_watch_add(pid, kx_watchdog_child_exited, w);
  return 1;
}

// 1 when the session file was written since `since` (wall-clock
// microseconds). A child writes it every 3 seconds from its main loop, which
// runs only once a restore is over, while the last write of the child
// before it was at least the respawn delay earlier.
int session_written_since(const char *path, int64_t since) {
  GStatBuf st;
  if (g_stat(path, &st) != 0) return 0;
  int64_t written = (int64_t)st.st_mtim.tv_sec * G_USEC_PER_SEC + st.st_mtim.tv_nsec / 1000;
  return written >= since;
}

gboolean kx_watchdog_respawn_cb(gpointer data) {
  kx_watchdog *w = (kx_watchdog *)data;
  w->respawn = 0;
  if (w->stopping) return G_SOURCE_REMOVE;
  if (w->restore_failures < kMaxRestoreFailures) {
    kx_watchdog_spawn(w, KX_SPAWN_RECOVER);
    return G_SOURCE_REMOVE;
  }
  // The session is what keeps the browser from coming up: it is dropped,
  // and the child starts with a new one.
  g_warning("kx_watchdog: restoring the session failed %d times — starting without it",
            w->restore_failures);
  g_unlink(w->session_path);
  w->restore_failures = 0;
  kx_watchdog_spawn(w, KX_SPAWN_WITHOUT_SESSION);
  return G_SOURCE_REMOVE;
}

void kx_watchdog_child_exited(GPid pid, gint wait_status, gpointer data) {
  kx_watchdog *w = (kx_watchdog *)data;
  g_spawn_close_pid(pid);
  w->child_running = 0;
  w->child_watch = 0;
  if (w->stopping) {
    g_main_loop_quit(w->loop);
    return;
  }
  int sig = wait_status & 0x7F;
  int code = (wait_status >> 8) & 0xFF;
  if (sig == 0 && code == 0) {
    w->status = 0;
    g_main_loop_quit(w->loop);
    return;
  }
  // Without a display no child can open a window, and a restart changes
  // nothing: the child has said so, and the supervisor ends.
  if (sig == 0 && code == KX_EXIT_NO_DISPLAY) {
    w->status = 1;
    g_main_loop_quit(w->loop);
    return;
  }
  if (sig != 0 && sig != 0x7F)
    g_warning("kx_watchdog: browser stopped by signal %d", sig);
  else
    g_warning("kx_watchdog: browser exited with code %d", code);
  // A restoring child that never wrote its session did not get through the
  // restore (a restore that hangs is aborted by the hang monitor long after
  // the failure window below has closed, so that count alone never ends it).
  if (w->recovering && !session_written_since(w->session_path, w->spawned_at))
    w->restore_failures++;
  else
    w->restore_failures = 0;
  int64_t now = g_get_monotonic_time();
  if (now - w->window_start <= kFailureWindowUs) {
    int before = w->failures;
    w->failures++;
    if (before >= kMaxFailures) {
      g_warning("kx_watchdog: child failed %d times in under %ds — giving up", w->failures, 60);
      w->status = 1;
      g_main_loop_quit(w->loop);
      return;
    }
  } else {
    w->window_start = now;
    w->failures = 1;
  }
  g_message("kx_watchdog: restarting browser (attempt %d)", w->failures);
  w->respawn = g_timeout_add(kRespawnDelayMs, kx_watchdog_respawn_cb, w);
}

gboolean kx_watchdog_signal_cb(gpointer data) {
  kx_watchdog *w = (kx_watchdog *)data;
  if (w->stopping) return G_SOURCE_CONTINUE;
  w->stopping = 1;
  w->status = 0;
  if (w->child_running)
    kill(w->pid, SIGTERM);
  else
    g_main_loop_quit(w->loop);
  return G_SOURCE_CONTINUE;
}

// Child side: the heartbeat the main loop moves and the monitor reads.
gint g_heartbeat = 0;
int32_t g_hang_limit_s = 0;

gboolean kx_watchdog_beat(gpointer data) {
  (void)data;
  g_atomic_int_inc(&g_heartbeat);
  return G_SOURCE_CONTINUE;
}

gpointer kx_watchdog_hang_thread(gpointer data) {
  (void)data;
  gint last = g_atomic_int_get(&g_heartbeat);
  int64_t last_change = g_get_monotonic_time();
  for (;;) {
    g_usleep(G_USEC_PER_SEC);
    gint now_beat = g_atomic_int_get(&g_heartbeat);
    int64_t now = g_get_monotonic_time();
    if (now_beat != last) {
      last = now_beat;
      last_change = now;
    } else if (now - last_change > (int64_t)g_hang_limit_s * G_USEC_PER_SEC) {
      fprintf(stderr, "kx_watchdog: main loop unresponsive for %ds — aborting for restart\n",
              g_hang_limit_s);
      fflush(stderr);
      abort();
    }
  }
  return NULL;
}

}  // namespace

int kx_watchdog_should_supervise(int argc, char **argv, int enabled) {
  if (argc <= 1) return enabled ? 1 : 0;
  int forced = 0;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (!a) continue;
    if (strcmp(a, "--watchdog-child") == 0 || strcmp(a, "--no-watchdog") == 0 ||
        strcmp(a, "--headless") == 0 || strcmp(a, "--print-config") == 0 ||
        g_str_has_prefix(a, "--dump=") || g_str_has_prefix(a, "--eval=") ||
        g_str_has_prefix(a, "--inspect=") || g_str_has_prefix(a, "--inspect-at="))
      return 0;
    if (strcmp(a, "--watchdog") == 0) forced = 1;
  }
  return enabled || forced ? 1 : 0;
}

char **kx_watchdog_child_argv(const char *self_path, int argc, char **argv,
                              const char *session_path) {
  GPtrArray *args = g_ptr_array_new();
  // Without an own path the program is empty, and the spawn fails.
  g_ptr_array_add(args, g_strdup(self_path ? self_path : ""));
  for (int i = 1; i < argc; i++)
    if (argv[i] && !is_watchdog_arg(argv[i])) g_ptr_array_add(args, g_strdup(argv[i]));
  g_ptr_array_add(args, g_strdup("--watchdog-child"));
  g_ptr_array_add(args, g_strconcat("--watchdog-session=", session_path, NULL));
  g_ptr_array_add(args, NULL);
  return (char **)g_ptr_array_free(args, FALSE);
}

int kx_watchdog_run_supervisor(const char *self_path, int argc, char **argv) {
  kx_watchdog w = {};
  char *uuid = g_uuid_string_random();
  char *name = g_strconcat("kestrava-watchdog-", uuid, ".session", NULL);
  w.session_path = g_build_filename(g_get_user_runtime_dir(), name, NULL);
  g_free(name);
  g_free(uuid);
  w.child_argv = kx_watchdog_child_argv(self_path, argc, argv, w.session_path);
  w.loop = g_main_loop_new(NULL, FALSE);
  w.window_start = g_get_monotonic_time();
  guint sigint = g_unix_signal_add(SIGINT, kx_watchdog_signal_cb, &w);
  guint sigterm = g_unix_signal_add(SIGTERM, kx_watchdog_signal_cb, &w);
  g_message("kx_watchdog: supervising browser");
  if (kx_watchdog_spawn(&w, KX_SPAWN_FIRST)) g_main_loop_run(w.loop);
  if (w.child_watch) g_source_remove(w.child_watch);
  // A stop during the restart delay leaves the restart armed; it points
  // into this frame.
  if (w.respawn) g_source_remove(w.respawn);
  if (w.child_running) {
    kill(w.pid, SIGKILL);
    waitpid(w.pid, NULL, 0);
    g_spawn_close_pid(w.pid);
  }
  g_source_remove(sigint);
  g_source_remove(sigterm);
  g_main_loop_unref(w.loop);
  g_unlink(w.session_path);
  g_strfreev(w.child_argv);
  g_free(w.session_path);
  return w.status;
}

int kx_watchdog_is_child(int argc, char **argv) {
  for (int i = 1; i < argc; i++)
    if (argv[i] && strcmp(argv[i], "--watchdog-child") == 0) return 1;
  return 0;
}

const char *kx_watchdog_child_session_arg(int argc, char **argv) {
  for (int i = 1; i < argc; i++)
    if (argv[i] && g_str_has_prefix(argv[i], "--watchdog-session="))
      return argv[i] + strlen("--watchdog-session=");
  return NULL;
}

int kx_watchdog_child_is_recovery(void) {
  const char *v = g_getenv("KX_WATCHDOG_RECOVER");
  return v && strcmp(v, "1") == 0;
}

int kx_watchdog_child_restore_failed(void) {
  const char *v = g_getenv("KX_WATCHDOG_RESTORE_FAILED");
  return v && strcmp(v, "1") == 0;
}

int32_t kx_watchdog_hang_limit_s(int32_t budget_ms) {
  int32_t seconds = budget_ms / 1000;
  return (seconds > 0 ? seconds : 0) + 30;
}

void kx_watchdog_child_arm_hang_monitor(int32_t budget_ms) {
  g_hang_limit_s = kx_watchdog_hang_limit_s(budget_ms);
  g_message("kx_watchdog: hang monitor armed, abort after %ds unresponsive", g_hang_limit_s);
  g_timeout_add_seconds(2, kx_watchdog_beat, NULL);
  GThread *thread = g_thread_new("kx-watchdog", kx_watchdog_hang_thread, NULL);
  g_thread_unref(thread);
}
