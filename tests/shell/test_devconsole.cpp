// The developer window of a tab on a virtual X server: the Console page
// (its header, time stamps and colours, evaluation in the page's script
// context, lines dropped while closed), the Debug Log page (replay, live
// entries from other threads, entries of a closed tab dropped), the absent
// profiler, and closing the window.
#include <gtest/gtest.h>

#include <quickjs.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/shell/page_fixture.h"

namespace {

using kx_gui_test::wait_until;

class DevConsole : public kx_page_tab_test {
 protected:
  // A tab showing `html` with its scripts run in a script context the
  // shell made (so that its log lines reach the tab's console).
  kx_window *open_scripted(const std::string &html) {
    kx_window *tab = open_tab();
    if (!tab) return NULL;
    show_html(tab, "https://console.test/page.html", html);
    if (!kx_window_ensure_js(tab) || !tab->document) return NULL;
    kx_js_run_scripts_in_doc(tab->js, tab->document, kx_window_current_url(tab));
    kx_js_consume_mutated(tab->js);
    return tab;
  }

  static std::string text_of(GtkTextBuffer *buffer) {
    if (!buffer) return "<no buffer>";
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    char *text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string out = text;
    g_free(text);
    return out;
  }

  static std::vector<std::string> lines_of(GtkTextBuffer *buffer) {
    std::vector<std::string> lines;
    std::string text = text_of(buffer);
    size_t from = 0;
    for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
      lines.push_back(text.substr(from, nl - from));
    return lines;
  }

  // The console lines without their time stamps ("HH:MM:SS  "), each of
  // which must be there.
  static std::vector<std::string> console_lines(kx_window *tab) {
    std::vector<std::string> out;
    for (const std::string &line : lines_of(tab->console_buffer)) {
      EXPECT_TRUE(g_regex_match_simple("^\\d\\d:\\d\\d:\\d\\d  ", line.c_str(),
                                       (GRegexCompileFlags)0, (GRegexMatchFlags)0))
          << line;
      out.push_back(line.size() >= 10 ? line.substr(10) : line);
    }
    return out;
  }

  // Types `text` into the console entry and presses Enter.
  static void evaluate(kx_window *tab, const char *text) {
    ASSERT_NE(tab->console_entry, nullptr);
    gtk_editable_set_text(GTK_EDITABLE(tab->console_entry), text);
    g_signal_emit_by_name(tab->console_entry, "activate");
  }

  // The foreground colour of the tag named `tag` at character `offset` of
  // line `line`, as "#rrggbb"; "" when that tag is not there, "none" when
  // it sets no foreground.
  static std::string tag_colour_at(GtkTextBuffer *buffer, int line, int offset, const char *tag) {
    GtkTextIter at;
    gtk_text_buffer_get_iter_at_line_offset(buffer, &at, line, offset);
    GSList *tags = gtk_text_iter_get_tags(&at);
    std::string out;
    for (GSList *l = tags; l; l = l->next) {
      char *name = NULL;
      gboolean set = FALSE;
      GdkRGBA *rgba = NULL;
      g_object_get(l->data, "name", &name, "foreground-set", &set, "foreground-rgba", &rgba, NULL);
      if (name && strcmp(name, tag) == 0) {
        char hex[16] = "none";
        if (set && rgba)
          g_snprintf(hex, sizeof hex, "#%02x%02x%02x", (int)(rgba->red * 255 + 0.5),
                     (int)(rgba->green * 255 + 0.5), (int)(rgba->blue * 255 + 0.5));
        out = hex;
      }
      g_free(name);
      if (rgba) gdk_rgba_free(rgba);
    }
    g_slist_free(tags);
    return out;
  }

  static int tag_count_at(GtkTextBuffer *buffer, int line, int offset) {
    GtkTextIter at;
    gtk_text_buffer_get_iter_at_line_offset(buffer, &at, line, offset);
    GSList *tags = gtk_text_iter_get_tags(&at);
    int n = (int)g_slist_length(tags);
    g_slist_free(tags);
    return n;
  }

  static int find_line(const std::vector<std::string> &lines, const std::string &wanted) {
    for (size_t i = 0; i < lines.size(); i++)
      if (lines[i] == wanted) return (int)i;
    return -1;
  }

  static int count_of(const std::string &text, const std::string &needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
      n++;
    return n;
  }

  // Runs the main loop until nothing more is pending.
  static void drain() {
    for (int idle = 0; idle < 50;) idle = g_main_context_iteration(NULL, FALSE) ? 0 : idle + 1;
  }
};

static void collect_env(const char *label, const char *value, void *out) {
  char *line = g_strdup_printf("%-11s : %s", label, value);
  ((std::vector<std::string> *)out)->push_back(line);
  g_free(line);
}

TEST_F(DevConsole, ConsoleAndProfilerPages) {
  kx_window *tab = open_scripted(
      "<script>console.log('early line'); var ran = (window.ran || 0) + 1;"
      "function later() { console.warn('late warn'); console.log('late log'); }</script><p>x");
  ASSERT_NE(tab, nullptr);
  ASSERT_GT(tab->layout_time_us, 0);
  ASSERT_EQ(tab->console_buffer, nullptr);

  // The window action and the toolbar button open it; a second time the
  // same window is presented.
  g_action_group_activate_action(G_ACTION_GROUP(tab->shell), "open-console", NULL);
  GtkWidget *window = tab->dev_window;
  ASSERT_NE(window, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "JavaScript Console — Kestrava");
  EXPECT_STREQ(gtk_widget_get_tooltip_text(tab->console_button),
               "JavaScript console (Ctrl+Shift+J)");
  ASSERT_EQ(gtk_notebook_get_n_pages(GTK_NOTEBOOK(tab->dev_notebook)), 3);
  const char *titles[] = {"Console", "Profiler", "Debug Log"};
  for (int i = 0; i < 3; i++)
    EXPECT_STREQ(gtk_notebook_get_tab_label_text(
                     GTK_NOTEBOOK(tab->dev_notebook),
                     gtk_notebook_get_nth_page(GTK_NOTEBOOK(tab->dev_notebook), i)),
                 titles[i]);
  kx_window_open_console(tab);
  EXPECT_EQ(tab->dev_window, window);

  // The header once, in order; the page's line from before is not there.
  std::vector<std::string> expected = {"Kestrava 0.9.9 — JavaScript console"};
  kx_env_each(collect_env, &expected);
  std::vector<std::string> lines = console_lines(tab);
  ASSERT_EQ(lines.size(), expected.size() + 3) << text_of(tab->console_buffer);
  for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(lines[i], expected[i]);
  std::vector<std::string> labels;
  for (size_t i = 1; i < expected.size(); i++)
    labels.push_back(expected[i].substr(0, expected[i].find(" : ")));
  EXPECT_EQ(labels, (std::vector<std::string>{"HTML parser", "CSS engine ", "JS engine  ",
                                              "JS active  ", "GTK        ", "OS         ",
                                              "Proxy (https)", "Proxy (http)"}));
  EXPECT_EQ(expected[3], std::string("JS engine   : QuickJS-ng ") + JS_GetVersion());
  EXPECT_EQ(expected[6], "OS          : Linux");
  EXPECT_TRUE(g_regex_match_simple("^Last render : \\d+\\.\\d ms$", lines[9].c_str(),
                                   (GRegexCompileFlags)0, (GRegexMatchFlags)0))
      << lines[9];
  EXPECT_EQ(lines[10].substr(0, 14), "Encodings   : ");
  EXPECT_EQ(lines[11], "");
  EXPECT_EQ(text_of(tab->console_buffer).find("early line"), std::string::npos);

  // Page lines: the warn line coloured after a grey time stamp, the log
  // line plain; then evaluations with their echo.
  int first = (int)lines.size();
  evaluate(tab, "later()");
  evaluate(tab, "1+1");
  evaluate(tab, "throw new Error('boom')");
  evaluate(tab, "");
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(tab->console_entry)), "");
  lines = console_lines(tab);
  ASSERT_EQ(lines.size(), (size_t)first + 8) << text_of(tab->console_buffer);
  const std::vector<std::string> wanted = {"> later()", "[warn] late warn", "late log",
                                           "undefined", "> 1+1", "2",
                                           "> throw new Error('boom')"};
  for (size_t i = 0; i < wanted.size(); i++) EXPECT_EQ(lines[first + i], wanted[i]);
  EXPECT_EQ(lines[first + 7].rfind("error:", 0), 0u) << lines[first + 7];
  int warn = find_line(lines, "[warn] late warn");
  int log = find_line(lines, "late log");
  ASSERT_GE(warn, 0);
  ASSERT_GE(log, 0);
  EXPECT_EQ(tag_colour_at(tab->console_buffer, warn, 0, "timestamp"), "#888888");
  EXPECT_EQ(tag_colour_at(tab->console_buffer, warn, 10, "warn"), "#b25400");
  EXPECT_EQ(tag_colour_at(tab->console_buffer, log, 0, "timestamp"), "#888888");
  EXPECT_EQ(tag_count_at(tab->console_buffer, log, 10), 0);

  // The profiler page: every run fails at once.
  ASSERT_NE(tab->profiler_status_label, nullptr);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(tab->profiler_status_label)),
               "gdb not found in $PATH — profiler unavailable.");

  g_signal_emit_by_name(tab->profiler_start_button, "clicked");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(tab->profiler_status_label)),
               "gdb not found in PATH");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(tab->profiler_start_button)), "Start sampling");
  EXPECT_EQ(tab->profiling, 0);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(tab->profiler_samples_spin), 500);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(tab->profiler_interval_spin), 5);
  g_signal_emit_by_name(tab->profiler_start_button, "clicked");
  EXPECT_EQ(text_of(tab->profiler_buffer),
            "\n=== Profile run failed — samples=0/30 threads=0 interval=50ms wall=0.00s ===\n"
            "error: gdb not found in PATH\n"
            "\n=== Profile run failed — samples=0/500 threads=0 interval=5ms wall=0.00s ===\n"
            "error: gdb not found in PATH\n");
  GtkWidget *profiler_row = gtk_widget_get_parent(tab->profiler_start_button);
  g_signal_emit_by_name(gtk_widget_get_last_child(profiler_row), "clicked");
  EXPECT_EQ(text_of(tab->profiler_buffer), "");

  // A second tab that was never shown: no layout yet, no script context.
  kx_window *fresh = kx_browser_construct_tab(GTK_WINDOW(tab->shell));
  ASSERT_NE(fresh, nullptr);
  ASSERT_EQ(fresh->layout_time_us, 0);
  ASSERT_EQ(fresh->js, nullptr);
  kx_window_open_console(fresh);
  lines = console_lines(fresh);
  EXPECT_NE(find_line(lines, "Last render : (not measured yet)"), -1)
      << text_of(fresh->console_buffer);
  evaluate(fresh, "6*7");
  EXPECT_NE(fresh->js, nullptr);
  lines = console_lines(fresh);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "> 6*7");
  EXPECT_EQ(lines.back(), "42");

  // A zoom change keeps the page's context and what its scripts made.
  char *ran = kx_js_eval_source(tab->js, "ran", "test");
  EXPECT_STREQ(ran, "1");
  g_free(ran);
  kx_js *js = tab->js;
  kx_window_zoom_in(tab);
  ASSERT_EQ(tab->js, js);
  evaluate(tab, "ran");
  EXPECT_EQ(console_lines(tab).back(), "1");
}

// The vertical adjustment of the scrolled window around a text buffer's view.
static GtkAdjustment *view_adjustment_of(GtkWidget *root, GtkTextBuffer *buffer) {
  for (GtkWidget *w = gtk_widget_get_first_child(root); w; w = gtk_widget_get_next_sibling(w)) {
    if (GTK_IS_TEXT_VIEW(w) && gtk_text_view_get_buffer(GTK_TEXT_VIEW(w)) == buffer)
      return gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(w));
    GtkAdjustment *found = view_adjustment_of(w, buffer);
    if (found) return found;
  }
  return NULL;
}

// The page logs `count` numbered lines.
static void log_lines(kx_window *tab, int count, const char *text) {
  std::string source = "for (var i = 0; i < " + std::to_string(count) + "; i++) console.log('" +
                       text + " ' + i)";
  g_free(kx_js_eval_source(tab->js, source.c_str(), "test"));
}

static int at_end(GtkAdjustment *adj) {
  return gtk_adjustment_get_upper(adj) > gtk_adjustment_get_page_size(adj) + 100 &&
         gtk_adjustment_get_value(adj) >=
             gtk_adjustment_get_upper(adj) - gtk_adjustment_get_page_size(adj) - 1;
}

// New lines scroll into view while the console shows its end; a console
// scrolled up stays where the user put it until it is at the end again.
TEST_F(DevConsole, TheConsoleFollowsItsEndUnlessScrolledUp) {
  kx_window *tab = open_scripted("<p>log</p>");
  ASSERT_NE(tab, nullptr);
  kx_window_open_console(tab);
  ASSERT_NE(tab->dev_window, nullptr);
  GtkAdjustment *adj = view_adjustment_of(tab->dev_window, tab->console_buffer);
  ASSERT_NE(adj, nullptr);
  log_lines(tab, 200, "line");
  ASSERT_TRUE(wait_until([adj] { return at_end(adj); }, 10000))
      << gtk_adjustment_get_value(adj) << " of " << gtk_adjustment_get_upper(adj);
  // Scrolled up: more lines leave the view where it is.
  gtk_adjustment_set_value(adj, 0);
  double upper = gtk_adjustment_get_upper(adj);
  log_lines(tab, 50, "while scrolled up");
  wait_until([adj, upper] { return gtk_adjustment_get_upper(adj) > upper + 100; }, 10000);
  for (int idle = 0; idle < 100;) idle = g_main_context_iteration(NULL, FALSE) ? 0 : idle + 1;
  EXPECT_EQ(gtk_adjustment_get_value(adj), 0);
  // Back at the end, it follows again; so does the Debug Log page.
  gtk_adjustment_set_value(adj, gtk_adjustment_get_upper(adj) - gtk_adjustment_get_page_size(adj));
  log_lines(tab, 50, "at the end again");
  upper = gtk_adjustment_get_upper(adj);
  EXPECT_TRUE(wait_until([adj, upper] { return gtk_adjustment_get_upper(adj) > upper; }, 10000) ||
              at_end(adj));
  EXPECT_TRUE(wait_until([adj] { return at_end(adj); }, 10000));
  GtkAdjustment *dlog = view_adjustment_of(tab->dev_window, tab->debug_log_buffer);
  ASSERT_NE(dlog, nullptr);
  gtk_notebook_set_current_page(GTK_NOTEBOOK(tab->dev_notebook), 2);
  for (int i = 0; i < 200; i++) kx_debug_log_emit(KX_DLOG_INFO, "devtest", "entry %d", i);
  EXPECT_TRUE(wait_until([dlog] { return at_end(dlog); }, 10000))
      << gtk_adjustment_get_value(dlog) << " of " << gtk_adjustment_get_upper(dlog);
}

// Stopping a page halts its scripts for good: an evaluation says so
// instead of showing nothing.
TEST_F(DevConsole, AnEvaluationInAStoppedPageSaysItsScriptsWereStopped) {
  kx_window *tab = open_scripted("<p>stopped</p>");
  ASSERT_NE(tab, nullptr);
  kx_window_open_console(tab);
  evaluate(tab, "1+1");
  EXPECT_EQ(console_lines(tab).back(), "2");
  g_action_group_activate_action(G_ACTION_GROUP(tab->shell), "stop", NULL);
  ASSERT_TRUE(kx_js_is_halted(tab->js));
  evaluate(tab, "1+1");
  std::vector<std::string> lines = console_lines(tab);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "> 1+1");
  EXPECT_EQ(lines.back(), "(scripts of this page were stopped; reload it to run them)");
}

struct emit_job {
  const char *message;
};

static gpointer emit_from_thread(gpointer data) {
  kx_debug_log_emit(KX_DLOG_NET, "worker", "%s", ((emit_job *)data)->message);
  return NULL;
}

static void emit_on_worker(const char *message) {
  emit_job job = {message};
  g_thread_join(g_thread_new("dlog-worker", emit_from_thread, &job));
}

TEST_F(DevConsole, DebugLogPageAndClosingTheWindow) {
  kx_debug_log_emit(KX_DLOG_WARN, "devtest", "before open %d", 1);
  kx_window *tab = open_tab();
  ASSERT_NE(tab, nullptr);
  kx_window *other = kx_browser_construct_tab(GTK_WINDOW(tab->shell));
  ASSERT_NE(other, nullptr);
  kx_window_open_console(tab);
  kx_window_open_console(other);
  ASSERT_NE(other->debug_log_subscription, 0u);

  // Replayed at once, in the page's format and colour.
  std::vector<std::string> lines = lines_of(tab->debug_log_buffer);
  int replayed = -1;
  for (size_t i = 0; i < lines.size(); i++)
    if (g_regex_match_simple("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  \\[warn  \\] devtest: before open 1$",
                             lines[i].c_str(), (GRegexCompileFlags)0, (GRegexMatchFlags)0))
      replayed = (int)i;
  ASSERT_GE(replayed, 0) << text_of(tab->debug_log_buffer);
  EXPECT_EQ(tag_colour_at(tab->debug_log_buffer, replayed, 0, "dlog-warn"), "#b25400");

  // An entry from a worker thread arrives through the main loop.
  emit_on_worker("live entry");
  EXPECT_EQ(text_of(tab->debug_log_buffer).find("live entry"), std::string::npos);
  ASSERT_TRUE(wait_until([tab] {
    return text_of(tab->debug_log_buffer).find("[net   ] worker: live entry") != std::string::npos;
  }));

  // Entries queued for a tab that closes before the main loop delivers
  // them, and entries after it closed, are dropped.
  GtkWidget *other_window = other->dev_window;
  g_object_add_weak_pointer(G_OBJECT(other_window), (gpointer *)&other_window);
  emit_on_worker("queued for a closing tab");
  kx_browser_close_tab(other);
  emit_on_worker("after the tab closed");
  ASSERT_TRUE(wait_until([tab] {
    return text_of(tab->debug_log_buffer).find("after the tab closed") != std::string::npos;
  }));
  drain();
  EXPECT_EQ(other_window, nullptr);
  if (other_window) g_object_remove_weak_pointer(G_OBJECT(other_window), (gpointer *)&other_window);
  EXPECT_EQ(count_of(text_of(tab->debug_log_buffer), "queued for a closing tab"), 1);

  // Closing the window clears the fields and ends the subscription: after
  // reopening, an entry shows once, not once per subscription.
  gtk_window_destroy(GTK_WINDOW(tab->dev_window));
  ASSERT_TRUE(wait_until([tab] { return tab->dev_window == NULL; }));
  EXPECT_EQ(tab->dev_notebook, nullptr);
  EXPECT_EQ(tab->console_buffer, nullptr);
  EXPECT_EQ(tab->console_entry, nullptr);
  EXPECT_EQ(tab->profiler_buffer, nullptr);
  EXPECT_EQ(tab->profiler_start_button, nullptr);
  EXPECT_EQ(tab->profiler_samples_spin, nullptr);
  EXPECT_EQ(tab->profiler_interval_spin, nullptr);
  EXPECT_EQ(tab->profiler_status_label, nullptr);
  EXPECT_EQ(tab->debug_log_buffer, nullptr);
  EXPECT_EQ(tab->debug_log_subscription, 0u);
  kx_window_console_append(tab, "dropped while closed");
  kx_debug_log_emit(KX_DLOG_INFO, "devtest", "while closed");
  kx_window_open_console(tab);
  EXPECT_EQ(text_of(tab->console_buffer).find("dropped while closed"), std::string::npos);
  EXPECT_EQ(text_of(tab->profiler_buffer), "");
  kx_debug_log_emit(KX_DLOG_INFO, "devtest", "after reopening");
  ASSERT_TRUE(wait_until([tab] {
    return text_of(tab->debug_log_buffer).find("after reopening") != std::string::npos;
  }));
  drain();
  std::string log = text_of(tab->debug_log_buffer);
  EXPECT_EQ(count_of(log, "after reopening"), 1);
  EXPECT_EQ(count_of(log, "devtest: while closed"), 1) << "replayed once";

  // Clear empties the view; the debug log itself stays.
  GtkWidget *page = gtk_notebook_get_nth_page(GTK_NOTEBOOK(tab->dev_notebook), 2);
  GtkWidget *row = gtk_widget_get_first_child(page);
  g_signal_emit_by_name(gtk_widget_get_last_child(row), "clicked");
  EXPECT_EQ(text_of(tab->debug_log_buffer), "");
  kx_window_console_close(tab);
  kx_window_open_console(tab);
  EXPECT_NE(text_of(tab->debug_log_buffer).find("after reopening"), std::string::npos);
}

struct profile_seen {
  int done_calls = 0, progress_calls = 0;
  uint32_t requested = 0, interval = 0, taken = 0, threads = 0;
  int ok = -1;
  std::string error;
};

static void seen_progress(uint32_t, uint32_t, void *data) {
  ((profile_seen *)data)->progress_calls++;
}

static void seen_done(const kx_profile_result *result, void *data) {
  profile_seen *seen = (profile_seen *)data;
  seen->done_calls++;
  seen->requested = result->samples_requested;
  seen->interval = result->interval_ms;
  seen->taken = result->samples_taken;
  seen->threads = result->threads;
  seen->ok = result->ok;
  seen->error = result->error ? result->error : "";
}

TEST(DevConsoleProfiler, AlwaysReportsThatItCannotRun) {
  EXPECT_EQ(kx_profiler_supported(), 0);
  struct row {
    uint32_t samples, interval, requested, used_interval;
  } rows[] = {{0, 0, 30, 50}, {1000, 3, 500, 5}, {500, 5, 500, 5},
              {40, 6, 40, 6}, {5, 1000, 5, 1000}};
  for (const row &r : rows) {
    profile_seen seen;
    EXPECT_EQ(kx_profiler_run_async(r.samples, r.interval, seen_progress, seen_done, &seen), 0);
    EXPECT_EQ(seen.done_calls, 1);
    EXPECT_EQ(seen.progress_calls, 0);
    EXPECT_EQ(seen.requested, r.requested) << r.samples;
    EXPECT_EQ(seen.interval, r.used_interval) << r.interval;
    EXPECT_EQ(seen.taken, 0u);
    EXPECT_EQ(seen.threads, 0u);
    EXPECT_EQ(seen.ok, 0);
    EXPECT_EQ(seen.error, "gdb not found in PATH");
  }
  EXPECT_EQ(kx_profiler_run_async(30, 50, seen_progress, NULL, NULL), 0);
}

}  // namespace
