// The page's console lines on standard error, kept readable and bounded: a
// line that repeats faster than a person could read it is counted instead
// of printed, and a page prints at most a fixed number of lines in all.
// Without this, `for(;;) alert(1)` fills standard error until the script
// budget ends it.
#include <string.h>

#include "headless/headless_internal.h"

namespace {

// Identical lines printed in one second before the rest are counted.
constexpr int64_t kShownPerSecond = 300;
constexpr int64_t kWindowUs = 1000000;
// Lines one page prints in all, summaries included.
constexpr int64_t kMaxLines = 10000;

void print_line(headless_console_gate *g, const char *format, const char *text, GString *out) {
  char *safe = headless_printable(text);
  g_string_append_printf(out, format, safe);
  g_free(safe);
  g->lines++;
}

// The count of repeats of the last line that were not printed, as one line.
void flush_repeats(headless_console_gate *g, GString *out) {
  if (g->repeats <= 0) return;
  if (g->lines < kMaxLines) {
    g_string_append_printf(out, "[js] (repeated %lld more times)\n", (long long)g->repeats);
    g->lines++;
  } else {
    g->dropped++;
  }
  g->repeats = 0;
}

}  // namespace

void headless_console_gate_line(headless_console_gate *g, const char *line, int64_t now_us,
                                GString *out) {
  if (!g || !out) return;
  if (!line) line = "";
  if (g->last && strcmp(g->last, line) == 0) {
    if (now_us - g->window_start_us >= kWindowUs) {
      flush_repeats(g, out);
      g->window_start_us = now_us;
      g->shown_in_window = 0;
    }
    if (g->shown_in_window >= kShownPerSecond) {
      g->repeats++;
      return;
    }
  } else {
    flush_repeats(g, out);
    g_free(g->last);
    g->last = g_strdup(line);
    g->window_start_us = now_us;
    g->shown_in_window = 0;
  }
  g->shown_in_window++;
  if (g->lines >= kMaxLines) {
    g->dropped++;
    return;
  }
  print_line(g, "[js] %s\n", line, out);
}

void headless_console_gate_finish(headless_console_gate *g, GString *out) {
  if (!g || !out) return;
  flush_repeats(g, out);
  if (g->dropped > 0) g_string_append_printf(out, "[js] ... %lld more lines\n", (long long)g->dropped);
  g_free(g->last);
  memset(g, 0, sizeof *g);
}
