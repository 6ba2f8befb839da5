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

#include "tests/support/xvfb.h"

namespace kx_gl_test {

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
  if (!have) have = kx_xvfb_test::start("640x480x24");
  state = have && gtk_init_check() ? 1 : 0;
  return state;
}

}  // namespace kx_gl_test

#define KX_REQUIRE_GL()                                                            \
  do {                                                                             \
    if (!kx_gl_test::gtk_ready()) GTEST_SKIP() << "no display and no Xvfb to start"; \
  } while (0)
