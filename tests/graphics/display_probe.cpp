// The program the display leak test runs (test_display_leaks.cpp), built
// like every program of the build with the leak checker's suppression list.
// It opens the display as kestrava's window does: GTK through this
// library's toolkit loader, then gtk_init_check (on a virtual X server of
// its own when there is no display). It prints how many libraries were
// unloaded while the display opened; given "leak", it then loses a block
// of its own, which the leak checker must report when the program ends.
//
// Exit status: 0, 2 when no display can be had, 3 when GTK cannot be
// loaded (and the leak checker's status when it reports).
#include <gtk/gtk.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "graphics/kx_graphics.h"
#include "tests/support/xvfb.h"

namespace {

// Objects removed from the process's list of loaded ones so far.
unsigned long long unloads_so_far(void) {
  unsigned long long subs = 0;
  dl_iterate_phdr(
      [](struct dl_phdr_info *info, size_t size, void *data) -> int {
        if (size >= offsetof(struct dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs)
          *(unsigned long long *)data = info->dlpi_subs;
        return 1;
      },
      &subs);
  return subs;
}

}  // namespace

// Allocates a block and forgets it: a leak of this program's own.
extern "C" __attribute__((noinline)) void kx_display_probe_leak(void) {
  char *volatile block = (char *)malloc(4242);
  memset(block, 7, 4242);
  block = NULL;
}

int main(int argc, char **argv) {
  int leak = argc > 1 && strcmp(argv[1], "leak") == 0;
  g_setenv("GSK_RENDERER", "cairo", TRUE);
  g_setenv("GDK_BACKEND", "x11", TRUE);
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  const char *display = g_getenv("DISPLAY");
  if (!(display && *display) && !kx_xvfb_test::start("640x480x24")) {
    printf("display: none\n");
    return 2;
  }
  char *error = NULL;
  if (!kx_toolkit_load(&error)) {
    printf("toolkit: %s\n", error);
    g_free(error);
    return 3;
  }
  unsigned long long before = unloads_so_far();
  if (!gtk_init_check()) {
    printf("display: none\n");
    return 2;
  }
  printf("display: open\nunloaded while opening: %llu\n", unloads_so_far() - before);
  fflush(stdout);
  if (leak) kx_display_probe_leak();
  return 0;
}
