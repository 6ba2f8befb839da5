// The developer window of a tab: the Console page with the page's log
// lines, an entry that evaluates script in the page and a header listing
// the engine environment; the Profiler page, whose profiler is absent and
// always reports that it cannot run; and the Debug Log page, which replays
// the process-wide debug log and then follows it.
//
// The window belongs to its tab and is destroyed with it. Everything here
// runs on the main thread except the debug-log listener, which runs on
// whatever thread emits an entry: it only copies the entry with the tab's
// id and hands it to the main loop, where the tab is looked up again.
#include <quickjs.h>
#include <string.h>
#include <time.h>

#include "shell/shell_internal.h"

// ---------------------------------------------------------------------------
// Environment lines
// ---------------------------------------------------------------------------

// The proxy shown for a fixed URL of a placeholder host; owned.
static char *proxy_for(const char *url) {
  // Any non-empty answer is returned as it came. NULL and the empty string both become "(direct)",
  // so the caller can print the result and free it without a check.
  char *proxy = kx_net_effective_proxy_for(url);
  if (proxy && *proxy) return proxy;
  g_free(proxy);
  return g_strdup("(direct)");
}

// Builds every value first, then calls `fn` once per row in table order, and frees the built
// strings before returning. A callback that wants to keep a value has to copy it. A NULL `fn`
// makes the call do nothing.
void kx_env_each(kx_env_fn fn, void *data) {
  if (!fn) return;
  const char *parser_version = kx_html_engine_version();
  char *parser = parser_version && *parser_version
                     ? g_strdup_printf("%s %s", kx_html_engine_name(), parser_version)
                     : g_strdup(kx_html_engine_name());
  // The engine this build compiles, from its own header.
  char *engine = g_strdup_printf("QuickJS-ng %d.%d.%d%s", QJS_VERSION_MAJOR, QJS_VERSION_MINOR,
                                 QJS_VERSION_PATCH, QJS_VERSION_SUFFIX);
  // These calls ask the GTK library loaded at run time, while the QuickJS numbers above are macros
  // fixed when this was compiled.
  char *gtk = g_strdup_printf("%u.%u.%u", gtk_get_major_version(), gtk_get_minor_version(),
                              gtk_get_micro_version());
  // One lookup per scheme, because https and http can be sent through different proxies.
  char *https_proxy = proxy_for("https://example.com/");
  char *http_proxy = proxy_for("http://example.com/");
  const char *const lines[][2] = {
      {"HTML parser", parser},          {"CSS engine", "Kestrava"},
      {"JS engine", engine},            {"JS active", kx_js_engine_name()},
      {"GTK", gtk},                     {"OS", "Linux"},
      {"Proxy (https)", https_proxy},   {"Proxy (http)", http_proxy},
  };
  for (const auto &line : lines) fn(line[0], line[1], data);
  g_free(parser);
  g_free(engine);
  g_free(gtk);
  g_free(https_proxy);
  g_free(http_proxy);
}

// ---------------------------------------------------------------------------
// Console lines
// ---------------------------------------------------------------------------

// Inserts `text` at the end of `buffer` with the tag of that name when the
// buffer's table has it (a bare buffer has none).
static void insert_tagged(GtkTextBuffer *buffer, const char *text, const char *tag_name) {
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  // An unknown tag name looks up as NULL and the text goes in unstyled, so a misspelt name costs
  // the colour and never the line.
  GtkTextTag *tag = tag_name ? gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(buffer),
                                                         tag_name)
                             : NULL;
  if (tag)
    gtk_text_buffer_insert_with_tags(buffer, &end, text, -1, tag, NULL);
  else
    gtk_text_buffer_insert(buffer, &end, text, -1);
}

// A log follows its end: while its view shows the last line, a line added
// below is scrolled into view; a view the user scrolled up stays where it
// is. The view measures new text in idle time of its own, so the scroll
// waits for an idle moment after it (and for the view to be shown).
static GtkWidget *log_view_of(GtkTextBuffer *buffer) {
  // log_view stores this pointer without taking a reference. It is NULL for a buffer that was made
  // elsewhere, and the follow functions below then do nothing.
  return (GtkWidget *)g_object_get_data(G_OBJECT(buffer), "kx-log-view");
}

// Does the scroll that log_scroll_to_end queued. The source that calls it holds a reference to the
// view, so the pointer is valid even when the window was closed in the meantime.
static gboolean log_follow_cb(gpointer data) {
  GtkWidget *view = (GtkWidget *)data;
  GtkAdjustment *adj = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view));
  // A page size of 0 means the view has no height yet, so its end can't be computed. The root
  // check stops the retries once the view has left its window; without it a view closed before it
  // was laid out would be polled every 50 ms as long as its reference lasts, and each retry renews
  // that reference.
  if (adj && gtk_adjustment_get_page_size(adj) <= 0 && gtk_widget_get_root(view)) {
    // Not laid out yet: once it is.
    g_timeout_add_full(G_PRIORITY_LOW, 50, log_follow_cb, g_object_ref(view), g_object_unref);
    // Ends only this source. The "kx-follow" mark stays set because the new timeout has taken over
    // the pending scroll, so lines added while waiting don't queue another one.
    return G_SOURCE_REMOVE;
  }
  // The mark goes before the scroll, so that the next line added can queue a scroll of its own.
  g_object_set_data(G_OBJECT(view), "kx-follow", NULL);
  // The largest scroll value is the content height less the visible height: with 1000 of content
  // and 300 visible it is 700.
  if (adj)
    gtk_adjustment_set_value(adj, gtk_adjustment_get_upper(adj) - gtk_adjustment_get_page_size(adj));
  return G_SOURCE_REMOVE;
}

// Tells whether a log should follow its next line. Ask before inserting: new text raises the upper
// bound, and a view that was at its end would then look scrolled up.
static int log_shows_end(GtkTextBuffer *buffer) {
  GtkWidget *view = log_view_of(buffer);
  GtkAdjustment *adj = view ? gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view)) : NULL;
  if (!adj) return 0;
  // With a scroll still pending the adjustment lags behind the text, so the view counts as being
  // at its end whatever its value says.
  if (g_object_get_data(G_OBJECT(view), "kx-follow")) return 1;
  // One unit of slack absorbs rounding. With upper 1000 and page size 300, a value of 699 still
  // follows and 698 does not. A view not laid out yet has zeros throughout, and 0 >= -1 makes it
  // follow from its first line.
  return gtk_adjustment_get_value(adj) >=
         gtk_adjustment_get_upper(adj) - gtk_adjustment_get_page_size(adj) - 1;
}

// Queues at most one scroll per view: a burst of a hundred lines sets the mark once and leads to a
// single jump to the end.
static void log_scroll_to_end(GtkTextBuffer *buffer) {
  GtkWidget *view = log_view_of(buffer);
  if (!view || g_object_get_data(G_OBJECT(view), "kx-follow")) return;
  g_object_set_data(G_OBJECT(view), "kx-follow", GINT_TO_POINTER(1));
  // The reference taken here belongs to the idle source, which drops it through g_object_unref
  // when it is removed.
  g_idle_add_full(G_PRIORITY_LOW, log_follow_cb, g_object_ref(view), g_object_unref);
}

// Adds one line in two pieces, a grey time stamp and then the text, so that each can carry its own
// tag. While the developer window is closed the buffer is NULL and the line is dropped, not kept
// for later.
void kx_window_console_append(kx_window *tab, const char *line) {
  if (!tab || !line || !tab->console_buffer) return;
  // Has to be read before the two insertions below, which move the end.
  int follow = log_shows_end(tab->console_buffer);
  GDateTime *now = g_date_time_new_now_local();
  // If the local time can't be had, the stamp reads 00:00:00 and the line is still written.
  char *stamp = g_strdup_printf("%02d:%02d:%02d  ", now ? g_date_time_get_hour(now) : 0,
                                now ? g_date_time_get_minute(now) : 0,
                                now ? g_date_time_get_second(now) : 0);
  if (now) g_date_time_unref(now);
  insert_tagged(tab->console_buffer, stamp, "timestamp");
  g_free(stamp);
  // The prefix stays in the text; it only chooses the colour.
  const char *tag = g_str_has_prefix(line, "[error]")  ? "error"
                    : g_str_has_prefix(line, "[warn]") ? "warn"
                    : g_str_has_prefix(line, "[alert]") ? "alert"
                                                        : NULL;
  char *text = g_strconcat(line, "\n", NULL);
  insert_tagged(tab->console_buffer, text, tag);
  g_free(text);
  if (follow) log_scroll_to_end(tab->console_buffer);
}

// Text that comes from a page or from the user belongs in an argument for "%s", never in `format`,
// where a percent sign in it would be taken as a conversion.
void kx_window_console_printf(kx_window *tab, const char *format, ...) {
  va_list args;
  va_start(args, format);
  char *line = g_strdup_vprintf(format, args);
  va_end(args);
  kx_window_console_append(tab, line);
  g_free(line);
}

// Pads the label to 11 columns, the length of "HTML parser", so that the colons line up. The width
// is a minimum: a longer label such as "Proxy (https)" is printed whole and pushes its colon two
// columns right.
static void header_env_line(const char *label, const char *value, void *tab) {
  kx_window_console_printf((kx_window *)tab, "%-11s : %s", label, value);
}

// Writes through the console buffer, so console_page must have run before it; otherwise every line
// would be dropped.
static void write_header(kx_window *tab) {
  kx_window_console_printf(tab, "Kestrava %s — JavaScript console", KX_PRODUCT_VERSION);
  kx_env_each(header_env_line, tab);
  // The time is kept in microseconds and shown in milliseconds: 12345 prints as "12.3 ms". Zero
  // stands for no measurement.
  if (tab->layout_time_us >= 1)
    kx_window_console_printf(tab, "%-11s : %.1f ms", "Last render", (double)tab->layout_time_us / 1000.0);
  else
    kx_window_console_printf(tab, "%-11s : (not measured yet)", "Last render");
  const char *encodings = kx_net_supported_encodings();
  kx_window_console_printf(tab, "%-11s : %s", "Encodings",
                 encodings && *encodings ? encodings : "(identity only)");
  // An empty line still gets its time stamp and sets the header apart from what follows.
  kx_window_console_append(tab, "");
}

// What an evaluation in a page whose scripts were stopped shows: the
// context refuses to run anything until the page is loaded again.
static const char kHaltedLine[] = "(scripts of this page were stopped; reload it to run them)";

// Evaluates the entry's text in the page. The script context may be made
// here (a page without one gets a fresh one), and both making it and running the text
// can run the main loop, whose handlers may close the tab with its window:
// the tab is found again by id after each, and the entry is reached only
// through it.
static void on_console_entry_activate(GtkEntry *entry, gpointer data) {
  kx_window *tab = (kx_window *)data;
  const char *typed = gtk_editable_get_text(GTK_EDITABLE(entry));
  if (!typed || !*typed) return;
  // The entry owns the typed text and may be destroyed while the script runs, so the handler works
  // on a copy.
  char *source = g_strdup(typed);
  // From here on the id is what identifies the tab; the pointer is refreshed from it after every
  // call that may close the tab.
  uint32_t id = tab->id;
  kx_window_console_printf(tab, "> %s", source);
  kx_js *js = kx_window_ensure_js(tab);
  tab = kx_window_for_id(id);
  if (tab && js) {
    char *result = kx_js_eval_source(js, source, "console");
    tab = kx_window_for_id(id);
    // The order of the tests matters. The tab must still exist before its field is read, and it
    // must still hold the same context before `js` is used, since a script can make the page
    // replace it. Reading the mutation flag also consumes it, and a change made by the script is
    // then passed on to the page.
    if (tab && tab->js == js && kx_js_consume_mutated(js)) kx_window_js_mutated(tab);
    // The result is a string owned here, so it is shown even when the page has changed its context
    // since; only the halted test needs `js` itself to be current.
    if (tab && result)
      kx_window_console_append(tab, result);
    else if (tab && tab->js == js && kx_js_is_halted(js))
      kx_window_console_append(tab, kHaltedLine);
    g_free(result);
  } else if (tab) {
    // Reached when the tab survived but no context could be made for it.
    kx_window_console_append(tab, "(no JS context)");
  }
  // Goes through the tab and not through `entry`, which may be gone; the field is NULL once the
  // developer window is closed.
  if (tab && tab->console_entry) gtk_editable_set_text(GTK_EDITABLE(tab->console_entry), "");
  g_free(source);
}

// ---------------------------------------------------------------------------
// Profiler
// ---------------------------------------------------------------------------

int kx_profiler_supported(void) { return 0; }

// The second argument asks for zeroed elements, so an entry whose name was never set has a NULL
// `function`, which profile_entries_free can pass to g_free.
static GArray *profile_entries_new(void) {
  return g_array_new(FALSE, TRUE, sizeof(kx_profile_entry));
}

// Each entry owns its function name, so the names are released before the array that holds them.
static void profile_entries_free(GArray *entries) {
  if (!entries) return;
  for (guint i = 0; i < entries->len; i++)
    g_free(g_array_index(entries, kx_profile_entry, i).function);
  g_array_free(entries, TRUE);
}

int kx_profiler_run_async(uint32_t samples, uint32_t interval_ms, kx_profile_progress_fn progress,
                          kx_profile_done_fn done, void *data) {
  (void)progress;
  // Without a `done` callback there is nobody to tell, so nothing is built.
  if (!done) return 0;
  kx_profile_result result = {};
  // Zero picks the default of 30 and larger requests are capped: 2000 becomes 500, while 7 stays
  // 7.
  result.samples_requested = samples == 0 ? 30 : MIN(samples, 500u);
  // Zero picks 50 ms, 1 to 5 give the floor of 5, and 6 or more is used as given.
  result.interval_ms = interval_ms == 0 ? 50 : interval_ms < 6 ? 5 : interval_ms;
  // The result was zero-initialised, so `ok` stays 0 and this text is what the status line and the
  // log show.
  result.error = g_strdup("gdb not found in PATH");
  result.top_frames = profile_entries_new();
  result.leaf_functions = profile_entries_new();
  // Called before this function returns, despite its name. The result, its error and both arrays
  // are freed right after, so the callback must copy what it wants to keep.
  done(&result, data);
  g_free(result.error);
  profile_entries_free(result.top_frames);
  profile_entries_free(result.leaf_functions);
  return 0;
}

// The attribute lets the compiler check the values, from parameter 3 on, against the format in
// parameter 2.
static void profiler_printf(GString *out, const char *format, ...) G_GNUC_PRINTF(2, 3);
static void profiler_printf(GString *out, const char *format, ...) {
  va_list args;
  va_start(args, format);
  g_string_append_vprintf(out, format, args);
  va_end(args);
}

// One table of a run: title, column line and at most `limit` rows.
static void profile_table(GString *out, const char *title, const GArray *entries, guint limit,
                          uint32_t divisor) {
  g_string_append_printf(out, "%s\n  hits   pct  function\n", title);
  for (guint i = 0; entries && i < entries->len && i < limit; i++) {
    const kx_profile_entry *e = &g_array_index(entries, kx_profile_entry, i);
    // The share is hits * 100 / divisor, so 15 hits with a divisor of 60 print as 25.0%. The
    // divisor must not be zero; on_profile_done leaves the tables out in that case.
    profiler_printf(out, "  %4u  %5.1f%%  %s\n", e->hits, e->hits * 100.0 / divisor,
                    e->function ? e->function : "");
  }
}

// Makes the button ready for another run. It may run twice for one attempt, from on_profile_done
// and again from the click handler, with the same outcome.
static void profile_set_idle(kx_window *tab) {
  tab->profiling = 0;
  if (tab->profiler_start_button)
    gtk_button_set_label(GTK_BUTTON(tab->profiler_start_button), "Start sampling");
}

// The run's data is its tab's id: a run may end after the tab is gone.
static void on_profile_progress(uint32_t done, uint32_t total, void *tab_id) {
  kx_window *tab = kx_window_for_id(GPOINTER_TO_UINT(tab_id));
  if (!tab || !tab->profiler_status_label) return;
  char *status = g_strdup_printf("Sampling %u / %u…", done, total);
  gtk_label_set_text(GTK_LABEL(tab->profiler_status_label), status);
  g_free(status);
}

static void on_profile_done(const kx_profile_result *result, void *tab_id) {
  kx_window *tab = kx_window_for_id(GPOINTER_TO_UINT(tab_id));
  if (!tab || !result) return;
  // Comes before the widget checks, so that the tab doesn't stay marked as profiling when its
  // label or buffer is gone.
  profile_set_idle(tab);
  double wall_s = (double)result->wall_us / 1e6;
  if (tab->profiler_status_label) {
    char *status = result->ok ? g_strdup_printf("Captured %u samples in %.2fs",
                                                result->samples_taken, wall_s)
                              : g_strdup(result->error ? result->error : "Failed");
    gtk_label_set_text(GTK_LABEL(tab->profiler_status_label), status);
    g_free(status);
  }
  if (!tab->profiler_buffer) return;
  GString *out = g_string_new(NULL);
  profiler_printf(out, "\n=== Profile run %s — samples=%u/%u threads=%u interval=%ums wall=%.2fs ===\n",
                  result->ok ? "ok" : "failed", result->samples_taken, result->samples_requested,
                  result->threads, result->interval_ms, wall_s);
  if (!result->ok && result->error) g_string_append_printf(out, "error: %s\n", result->error);
  // Shares are taken of the thread count when there is one, else of the samples. A run that failed
  // at the start has both at zero and prints only its heading and error, which also avoids a
  // division by zero.
  uint32_t divisor = result->threads ? result->threads : result->samples_taken;
  if (divisor) {
    profile_table(out, "Hot C functions (leaf, ignoring poll/main-loop):", result->leaf_functions,
                  20, divisor);
    g_string_append(out, "\n");
    profile_table(out, "Top-of-stack frames (raw frame #0):", result->top_frames, 10, divisor);
  }
  insert_tagged(tab->profiler_buffer, out->str, NULL);
  g_string_free(out, TRUE);
}

static void on_profile_start_clicked(GtkButton *button, gpointer data) {
  (void)button;
  kx_window *tab = (kx_window *)data;
  // A second click during a run is ignored; otherwise two runs would report into the same widgets.
  if (tab->profiling) return;
  int samples = tab->profiler_samples_spin
                    ? gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(tab->profiler_samples_spin))
                    : 30;
  int interval = tab->profiler_interval_spin ? gtk_spin_button_get_value_as_int(
                                                   GTK_SPIN_BUTTON(tab->profiler_interval_spin))
                                             : 50;
  // The busy state is set before the run is started, because `done` may be called inside that call
  // and puts the button back.
  tab->profiling = 1;
  if (tab->profiler_start_button)
    gtk_button_set_label(GTK_BUTTON(tab->profiler_start_button), "Sampling…");
  if (tab->profiler_status_label)
    gtk_label_set_text(GTK_LABEL(tab->profiler_status_label), "Starting gdb…");
  uint32_t id = tab->id;
  // Negative values become 0, which the profiler replaces with its defaults. The tab's id travels
  // in the pointer itself, so there is nothing to free if no callback comes.
  int started = kx_profiler_run_async((uint32_t)MAX(samples, 0), (uint32_t)MAX(interval, 0),
                                      on_profile_progress, on_profile_done, GUINT_TO_POINTER(id));
  tab = kx_window_for_id(id);
  // A return of 0 means no run is under way, so the button is released here and doesn't depend on
  // a later callback.
  if (!started && tab) profile_set_idle(tab);
}

static void on_profile_clear_clicked(GtkButton *button, gpointer data) {
  (void)button;
  kx_window *tab = (kx_window *)data;
  if (tab->profiler_buffer) gtk_text_buffer_set_text(tab->profiler_buffer, "", 0);
}

// ---------------------------------------------------------------------------
// Debug log
// ---------------------------------------------------------------------------

// An entry on its way from the emitting thread to the main loop.
struct dlog_record {
  // An id and not a pointer, because the tab may be closed while the record waits in the main
  // loop's queue.
  uint32_t tab_id;
  kx_dlog_entry entry;  // category and message owned
};

// Handed to the idle source as its destroy function, so the record is freed once whether or not
// its tab was still found.
static void dlog_record_free(gpointer data) {
  dlog_record *record = (dlog_record *)data;
  g_free(record->entry.category);
  g_free(record->entry.message);
  g_free(record);
}

// Indexed by entry level, with slot 0 unused. The names must match the tags created in
// debug_log_page, or the lines appear uncoloured.
static const char *const kDlogTags[] = {NULL,          "dlog-warn", "dlog-error",
                                        "dlog-render", "dlog-net",  "dlog-js"};

static void dlog_append_entry(kx_window *tab, const kx_dlog_entry *entry) {
  // An entry queued before the window closed can still arrive afterwards, when the buffer is
  // already NULL.
  if (!tab->debug_log_buffer) return;
  // The entry's monotonic time as wall-clock time.
  int64_t wall_us = entry->time + (g_get_real_time() - g_get_monotonic_time());
  time_t seconds = (time_t)(wall_us / G_USEC_PER_SEC);
  int64_t rest_us = wall_us % G_USEC_PER_SEC;
  // Division truncates towards zero, so a time before 1970 leaves a negative remainder. For
  // -1500000 µs it gives -1 s and -500000 µs, corrected here to -2 s and +500000 µs, which keeps
  // the milliseconds within 0 to 999.
  if (rest_us < 0) {
    seconds -= 1;
    rest_us += G_USEC_PER_SEC;
  }
  struct tm local;
  char stamp[32];
  // The conversion can fail for a time whose year doesn't fit; the line is then written with
  // dashes for its time.
  if (localtime_r(&seconds, &local))
    g_snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
               local.tm_sec, (int)(rest_us / 1000));
  else
    g_strlcpy(stamp, "--:--:--.---", sizeof stamp);
  char *line = g_strdup_printf("%s  [%-6s] %s: %s\n", stamp, kx_dlog_level_name(entry->level),
                               entry->category ? entry->category : "",
                               entry->message ? entry->message : "");
  // The range test guards the table lookup: a level outside 1 to 5 is printed without a colour.
  const char *tag = entry->level >= 1 && entry->level <= 5 ? kDlogTags[entry->level] : NULL;
  int follow = log_shows_end(tab->debug_log_buffer);
  insert_tagged(tab->debug_log_buffer, line, tag);
  g_free(line);
  if (follow) log_scroll_to_end(tab->debug_log_buffer);
}

static void dlog_visit_initial(const kx_dlog_entry *entry, gpointer tab) {
  dlog_append_entry((kx_window *)tab, entry);
}

static gboolean dlog_idle_cb(gpointer data) {
  dlog_record *record = (dlog_record *)data;
  kx_window *tab = kx_window_for_id(record->tab_id);
  // The tab has its buffer only while the developer window is open, so finding the tab is not
  // enough; dlog_append_entry makes the second check.
  if (tab) dlog_append_entry(tab, &record->entry);
  return G_SOURCE_REMOVE;
}

// Runs on the emitting thread: copies, queues, touches nothing else.
static void dlog_listener(const kx_dlog_entry *entry, gpointer tab_id) {
  dlog_record *record = g_new0(dlog_record, 1);
  record->tab_id = GPOINTER_TO_UINT(tab_id);
  record->entry.time = entry->time;
  record->entry.level = entry->level;
  // Both strings are duplicated so that the record owns them until it is freed on the main loop.
  // NULL becomes an empty string.
  record->entry.category = g_strdup(entry->category ? entry->category : "");
  record->entry.message = g_strdup(entry->message ? entry->message : "");
  // GLib allows adding an idle source from any thread, and the callback then runs in the default
  // main context, where widgets may be touched.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, dlog_idle_cb, record, dlog_record_free);
}

static void on_dlog_clear_clicked(GtkButton *button, gpointer data) {
  (void)button;
  kx_window *tab = (kx_window *)data;
  // Empties this view only; the process-wide log and the subscription are left as they are.
  if (tab->debug_log_buffer) gtk_text_buffer_set_text(tab->debug_log_buffer, "", 0);
}

// ---------------------------------------------------------------------------
// The window
// ---------------------------------------------------------------------------

static void set_margins(GtkWidget *widget, int margin) {
  gtk_widget_set_margin_start(widget, margin);
  gtk_widget_set_margin_end(widget, margin);
  gtk_widget_set_margin_top(widget, margin);
  gtk_widget_set_margin_bottom(widget, margin);
}

// A read-only monospace text view with margins of 6 in an expanding
// scrolled window; *view gets the view.
static GtkWidget *log_view(GtkWrapMode wrap, GtkWidget **view) {
  *view = gtk_text_view_new();
  // This stops the user from typing; insertions made by code into the buffer still work.
  gtk_text_view_set_editable(GTK_TEXT_VIEW(*view), FALSE);
  gtk_text_view_set_monospace(GTK_TEXT_VIEW(*view), TRUE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(*view), wrap);
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(*view), 6);
  gtk_text_view_set_right_margin(GTK_TEXT_VIEW(*view), 6);
  gtk_text_view_set_top_margin(GTK_TEXT_VIEW(*view), 6);
  gtk_text_view_set_bottom_margin(GTK_TEXT_VIEW(*view), 6);
  GtkWidget *scrolled = gtk_scrolled_window_new();
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), *view);
  // The buffer lives as long as its view: it may name it.
  g_object_set_data(G_OBJECT(gtk_text_view_get_buffer(GTK_TEXT_VIEW(*view))), "kx-log-view", *view);
  gtk_widget_set_vexpand(scrolled, TRUE);
  gtk_widget_set_hexpand(scrolled, TRUE);
  return scrolled;
}

static GtkWidget *console_page(kx_window *tab) {
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget *view = NULL;
  gtk_box_append(GTK_BOX(box), log_view(GTK_WRAP_WORD_CHAR, &view));
  // The buffer belongs to its view, and the tab only borrows it until on_dev_window_destroy clears
  // the field.
  tab->console_buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  // insert_tagged finds these tags by name, so they must exist before the first line is written
  // and keep the names kx_window_console_append uses.
  gtk_text_buffer_create_tag(tab->console_buffer, "timestamp", "foreground", "#888", NULL);
  gtk_text_buffer_create_tag(tab->console_buffer, "warn", "foreground", "#b25400", NULL);
  gtk_text_buffer_create_tag(tab->console_buffer, "error", "foreground", "#c00", "weight", 700,
                             NULL);
  gtk_text_buffer_create_tag(tab->console_buffer, "alert", "weight", 700, NULL);

  GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  set_margins(row, 4);
  gtk_box_append(GTK_BOX(row), gtk_label_new(">"));
  tab->console_entry = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(tab->console_entry), "Evaluate JavaScript in this page");
  gtk_widget_set_hexpand(tab->console_entry, TRUE);
  g_signal_connect(tab->console_entry, "activate", G_CALLBACK(on_console_entry_activate), tab);
  gtk_box_append(GTK_BOX(row), tab->console_entry);
  gtk_box_append(GTK_BOX(box), row);
  return box;
}

static GtkWidget *profiler_page(kx_window *tab) {
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  set_margins(box, 6);
  GtkWidget *about = gtk_label_new(
      "Attaches gdb to this process, sampling stacks to find C functions that take time. "
      "Requires gdb in $PATH. Interact with the page in the main window while sampling — the "
      "listing shows where time is spent.");
  gtk_label_set_wrap(GTK_LABEL(about), TRUE);
  gtk_label_set_xalign(GTK_LABEL(about), 0);
  gtk_box_append(GTK_BOX(box), about);

  GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_append(GTK_BOX(row), gtk_label_new("Samples:"));
  // The range starts at 5 and ends at the profiler's own cap of 500, so a value picked here
  // reaches the run unchanged.
  tab->profiler_samples_spin = gtk_spin_button_new_with_range(5, 500, 5);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(tab->profiler_samples_spin), 30);
  gtk_box_append(GTK_BOX(row), tab->profiler_samples_spin);
  gtk_box_append(GTK_BOX(row), gtk_label_new("Interval (ms):"));
  tab->profiler_interval_spin = gtk_spin_button_new_with_range(5, 1000, 5);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(tab->profiler_interval_spin), 50);
  gtk_box_append(GTK_BOX(row), tab->profiler_interval_spin);
  tab->profiler_start_button = gtk_button_new_with_label("Start sampling");
  g_signal_connect(tab->profiler_start_button, "clicked", G_CALLBACK(on_profile_start_clicked),
                   tab);
  gtk_box_append(GTK_BOX(row), tab->profiler_start_button);
  GtkWidget *clear = gtk_button_new_with_label("Clear");
  g_signal_connect(clear, "clicked", G_CALLBACK(on_profile_clear_clicked), tab);
  gtk_box_append(GTK_BOX(row), clear);
  gtk_box_append(GTK_BOX(box), row);

  tab->profiler_status_label =
      gtk_label_new(kx_profiler_supported()
                        ? "Ready. Click \"Start sampling\" to capture a profile."
                        : "gdb not found in $PATH — profiler unavailable.");
  gtk_label_set_xalign(GTK_LABEL(tab->profiler_status_label), 0);
  gtk_box_append(GTK_BOX(box), tab->profiler_status_label);

  GtkWidget *view = NULL;
  // Lines aren't wrapped, so the columns of the profile tables stay aligned.
  gtk_box_append(GTK_BOX(box), log_view(GTK_WRAP_NONE, &view));
  tab->profiler_buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  return box;
}

static GtkWidget *debug_log_page(kx_window *tab) {
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  set_margins(box, 6);
  GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  GtkWidget *about = gtk_label_new("Live log of navigation, fetch, layout, paint, and JS events.");
  gtk_label_set_xalign(GTK_LABEL(about), 0);
  gtk_widget_set_hexpand(about, TRUE);
  gtk_box_append(GTK_BOX(row), about);
  GtkWidget *clear = gtk_button_new_with_label("Clear");
  g_signal_connect(clear, "clicked", G_CALLBACK(on_dlog_clear_clicked), tab);
  gtk_box_append(GTK_BOX(row), clear);
  gtk_box_append(GTK_BOX(box), row);

  GtkWidget *view = NULL;
  gtk_box_append(GTK_BOX(box), log_view(GTK_WRAP_WORD_CHAR, &view));
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  // These are the names in kDlogTags; a tag renamed in one place has to be renamed in the other.
  gtk_text_buffer_create_tag(buffer, "dlog-error", "foreground", "#c00", "weight", 700, NULL);
  gtk_text_buffer_create_tag(buffer, "dlog-warn", "foreground", "#b25400", NULL);
  gtk_text_buffer_create_tag(buffer, "dlog-render", "foreground", "#055", NULL);
  gtk_text_buffer_create_tag(buffer, "dlog-net", "foreground", "#226", NULL);
  gtk_text_buffer_create_tag(buffer, "dlog-js", "foreground", "#553", NULL);
  tab->debug_log_buffer = buffer;
  return box;
}

// Runs as the window's "destroy" handler and is also called directly by kx_window_console_close.
// It makes the tab forget every widget, and the appending functions take a NULL field to mean that
// the window is closed.
static void on_dev_window_destroy(GtkWidget *window, gpointer data) {
  (void)window;
  kx_window *tab = (kx_window *)data;
  // The subscription is ended first and then zeroed, so that a later call doesn't unsubscribe the
  // same one again.
  if (tab->debug_log_subscription) kx_debug_log_unsubscribe(tab->debug_log_subscription);
  tab->debug_log_subscription = 0;
  tab->debug_log_buffer = NULL;
  tab->dev_notebook = NULL;
  tab->console_buffer = NULL;
  tab->console_entry = NULL;
  tab->profiler_buffer = NULL;
  tab->profiler_start_button = NULL;
  tab->profiler_samples_spin = NULL;
  tab->profiler_interval_spin = NULL;
  tab->profiler_status_label = NULL;
  // A run cut off by the closing window must not block the start button of the next one.
  tab->profiling = 0;
}

void kx_window_open_console(kx_window *tab) {
  if (!tab) return;
  // There is one developer window per tab: a second call raises the existing one and keeps its
  // contents.
  if (tab->dev_window) {
    gtk_window_present(GTK_WINDOW(tab->dev_window));
    if (tab->console_entry) gtk_widget_grab_focus(tab->console_entry);
    return;
  }
  GtkWidget *window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "JavaScript Console — Kestrava");
  gtk_window_set_icon_name(GTK_WINDOW(window), "kestrava");
  gtk_window_set_default_size(GTK_WINDOW(window), 760, 520);
  if (tab->shell) gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(tab->shell));
  tab->dev_window = window;
  // GObject sets the field to NULL when the window goes away, which on_dev_window_destroy doesn't
  // do itself. Without it the next open would present a dead window.
  g_object_add_weak_pointer(G_OBJECT(window), (gpointer *)&tab->dev_window);
  g_signal_connect(window, "destroy", G_CALLBACK(on_dev_window_destroy), tab);

  tab->dev_notebook = gtk_notebook_new();
  gtk_notebook_set_scrollable(GTK_NOTEBOOK(tab->dev_notebook), TRUE);
  // The page builders fill the tab's buffer and entry fields, so they have to run before the log
  // is replayed and the header written; lines sent to a missing buffer are dropped.
  gtk_notebook_append_page(GTK_NOTEBOOK(tab->dev_notebook), console_page(tab),
                           gtk_label_new("Console"));
  gtk_notebook_append_page(GTK_NOTEBOOK(tab->dev_notebook), profiler_page(tab),
                           gtk_label_new("Profiler"));
  gtk_notebook_append_page(GTK_NOTEBOOK(tab->dev_notebook), debug_log_page(tab),
                           gtk_label_new("Debug Log"));
  gtk_window_set_child(GTK_WINDOW(window), tab->dev_notebook);

  // Replayed first, then followed: the listener knows the tab by id only.
  kx_debug_log_snapshot(dlog_visit_initial, tab);
  tab->debug_log_subscription = kx_debug_log_subscribe(dlog_listener, GUINT_TO_POINTER(tab->id));

  write_header(tab);
  gtk_window_present(GTK_WINDOW(window));
  if (tab->console_entry) gtk_widget_grab_focus(tab->console_entry);
}

void kx_window_console_close(kx_window *tab) {
  if (!tab) return;
  // Done before the window check, so that no subscription outlasts this call even when there is no
  // window.
  if (tab->debug_log_subscription) kx_debug_log_unsubscribe(tab->debug_log_subscription);
  tab->debug_log_subscription = 0;
  if (!tab->dev_window) return;
  GtkWidget *window = tab->dev_window;
  // The window may outlive the record while something holds a reference:
  // neither its destroy handler nor its weak pointer may reach the tab.
  g_signal_handlers_disconnect_by_func(window, (gpointer)on_dev_window_destroy, tab);
  g_object_remove_weak_pointer(G_OBJECT(window), (gpointer *)&tab->dev_window);
  // With the weak pointer removed, nobody else would clear this field.
  tab->dev_window = NULL;
  // Called by hand because the handler was just disconnected. The subscription is already 0, so
  // only the fields are reset.
  on_dev_window_destroy(window, tab);
  // Comes last, when the tab no longer refers to any widget that is destroyed here.
  gtk_window_destroy(GTK_WINDOW(window));
}
