// Resident memory of the window with one and with ten tabs of the same page:
// bench_window FILE-OR-URL [tabs]. Needs a display (scripts/bench runs it
// under xvfb-run). Each tab loads the page and is laid out at 1280 px, as
// its drawing area would be; the memory is read from /proc/self/status
// after each step.
#include <stdio.h>
#include <string.h>

#include "shell/shell_internal.h"

static double rss_mib(void) {
  gchar *text = NULL;
  double kib = 0;
  if (g_file_get_contents("/proc/self/status", &text, NULL, NULL)) {
    const char *line = strstr(text, "VmRSS:");
    if (line) kib = g_ascii_strtod(line + 6, NULL);
  }
  g_free(text);
  return kib / 1024.0;
}

static void wait_loaded(kx_window *tab) {
  while (!tab->document || tab->busy) g_main_context_iteration(NULL, TRUE);
}

int main(int argc, char **argv) {
  if (argc < 2 || !gtk_init_check()) {
    fprintf(stderr, "usage: bench_window URL [tabs] (with a display)\n");
    return 2;
  }
  int tabs = argc > 2 ? atoi(argv[2]) : 10;
  kx_config_init();
  kx_net_init();
  kx_app_set_home_url("about:blank");
  GtkApplication *app = kx_app_new();
  g_application_register(G_APPLICATION(app), NULL, NULL);
  double before = rss_mib();
  kx_window_open(app, argv[1]);
  GtkWindow *shell = gtk_application_get_active_window(app);
  if (!shell) shell = GTK_WINDOW(gtk_application_get_windows(app)->data);
  kx_window *first = kx_browser_active_tab(shell);
  int64_t start = g_get_monotonic_time();
  wait_loaded(first);
  while (!first->first_frame_us) g_main_context_iteration(NULL, TRUE);
  printf("first frame after %.1f ms\n", (double)(first->first_frame_us - start) / 1000.0);
  double one = rss_mib();
  printf("resident memory: %.1f MiB before the window, %.1f MiB with 1 tab\n", before, one);
  for (int i = 1; i < tabs; i++) {
    kx_window *tab = kx_browser_add_tab(shell, app, argv[1]);
    wait_loaded(tab);
    kx_window_ensure_layout(tab, 1280);
  }
  double many = rss_mib();
  printf("resident memory with %d tabs: %.1f MiB (%.1f MiB per extra tab)\n", tabs, many,
         tabs > 1 ? (many - one) / (tabs - 1) : 0.0);
  return 0;
}
