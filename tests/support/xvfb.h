// A virtual X server for window and GL tests: the first caller starts Xvfb
// (which picks a free display number itself and reports it on a pipe, so
// parallel test processes never race for one) and points DISPLAY at it;
// the server is stopped when the process ends.
#pragma once

#include <glib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace kx_xvfb_test {

inline GPid &server_pid() {
  static GPid pid = 0;
  return pid;
}

inline void stop_server(void) {
  if (server_pid() > 0) {
    kill(server_pid(), SIGTERM);
    waitpid(server_pid(), NULL, 0);
    server_pid() = 0;
  }
}

// Starts Xvfb once with one screen of `geometry` ("WxHxDEPTH"); 1 when
// DISPLAY names the running server. Later calls answer the first one's
// result. 0 without Xvfb on PATH or when it does not come up.
inline int start(const char *geometry) {
  static int state = -1;
  if (state >= 0) return state;
  state = 0;
  char *xvfb = g_find_program_in_path("Xvfb");
  if (!xvfb) return 0;
  int fds[2];
  if (pipe(fds) != 0) {
    g_free(xvfb);
    return 0;
  }
  char fd_text[16];
  g_snprintf(fd_text, sizeof fd_text, "%d", fds[1]);
  const char *argv[] = {xvfb, "-displayfd", fd_text, "-screen", "0", geometry, "-nolisten",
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
  server_pid() = pid;
  atexit(stop_server);
  // Xvfb writes the display number and a line feed once it accepts clients.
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
  state = 1;
  return 1;
}

}  // namespace kx_xvfb_test
