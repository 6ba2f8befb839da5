// WebGL tests need a GDK display with OpenGL ES: the first test that asks
// starts a virtual X server of its own (Xvfb picks a free display number
// and reports it, so parallel test processes never race for one) and opens
// GTK on it; Mesa's software renderer draws. Without Xvfb the tests skip
// visibly.
#pragma once

#include <glib.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace kx_gl_test {

inline GPid &xvfb_pid() {
  static GPid pid = 0;
  return pid;
}

inline void stop_xvfb(void) {
  if (xvfb_pid() > 0) {
    kill(xvfb_pid(), SIGTERM);
    waitpid(xvfb_pid(), NULL, 0);
    xvfb_pid() = 0;
  }
}

// Starts Xvfb once and points DISPLAY at it; 1 on success.
inline int start_xvfb(void) {
  char *xvfb = g_find_program_in_path("Xvfb");
  if (!xvfb) return 0;
  int fds[2];
  if (pipe(fds) != 0) {
    g_free(xvfb);
    return 0;
  }
  char fd_text[16];
  g_snprintf(fd_text, sizeof fd_text, "%d", fds[1]);
  const char *argv[] = {xvfb, "-displayfd", fd_text, "-screen", "0", "640x480x24", "-nolisten",
                        "tcp", NULL};
  GPid pid = 0;
  gboolean ok = g_spawn_async(NULL, (char **)argv, NULL,
                              (GSpawnFlags)(G_SPAWN_DO_NOT_REAP_CHILD |
                                            G_SPAWN_LEAVE_DESCRIPTORS_OPEN |
                                            G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                              NULL, NULL, &pid, NULL);
  g_free(xvfb);
  close(fds[1]);
  if (!ok) {
    close(fds[0]);
    return 0;
  }
  xvfb_pid() = pid;
  atexit(stop_xvfb);
  char number[32] = {0};
  size_t got = 0;
  while (got < sizeof number - 1) {
    ssize_t n = read(fds[0], number + got, 1);
    if (n <= 0 || number[got] == '\n') break;
    got++;
  }
  close(fds[0]);
  number[got] = 0;
  if (!got) return 0;
  std::string display = std::string(":") + number;
  g_setenv("DISPLAY", display.c_str(), TRUE);
  return 1;
}

// 1 when GTK runs on a display (the one given, or a virtual one).
inline int gtk_ready(void) {
  static int state = -1;
  if (state >= 0) return state;
  g_setenv("GSK_RENDERER", "cairo", TRUE);
  g_setenv("GDK_BACKEND", "x11", TRUE);
  g_setenv("KX_ALLOW_ROOT", "1", TRUE);
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  const char *display = g_getenv("DISPLAY");
  int have = display && *display;
  if (!have) have = start_xvfb();
  state = have && gtk_init_check() ? 1 : 0;
  return state;
}

}  // namespace kx_gl_test

#define KX_REQUIRE_GL()                                                            \
  do {                                                                             \
    if (!kx_gl_test::gtk_ready()) GTEST_SKIP() << "no display and no Xvfb to start"; \
  } while (0)
