// Navigation of a tab: the one load operation every caller goes through
// (typed addresses, links, forms, history steps, reloads, scripts, meta
// refresh), the address text turned into a URL or a search, resolution
// against the page, same-document fragment changes, the history, the busy
// and back/forward states, the toolbar's handlers and the bodies of the
// window's navigation actions. The fetched result is handled in
// response.cpp.
#include <math.h>
#include <string.h>

#include "shell/shell_internal.h"

// ---------------------------------------------------------------------------
// Address text
// ---------------------------------------------------------------------------

// Used when the configuration names no search engine.
static const char kFallbackSearch[] = "https://duckduckgo.com/?q=%s";

// The blanks stripped from both ends of typed text; other control bytes are kept.
static int is_edge_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Only ASCII letters are folded, so the result does not depend on the user's locale.
static int has_prefix_ci(const char *text, const char *prefix) {
  return g_ascii_strncasecmp(text, prefix, strlen(prefix)) == 0;
}

// Schemes whose URLs have no "//" but are still URLs: their text is the
// document (data:), an address (mailto:) or page code (javascript:), and a
// web search would send it to the search engine.
static const char *const kOpaqueSchemes[] = {"data:", "mailto:", "javascript:"};

static int has_opaque_scheme(const char *text) {
  for (const char *scheme : kOpaqueSchemes)
    if (has_prefix_ci(text, scheme)) return 1;
  return 0;
}

// A scheme ("" allowed) followed by "://".
static int has_scheme_slashes(const char *text) {
  const char *p = text;
  while (g_ascii_isalnum(*p) || *p == '+' || *p == '-' || *p == '.') p++;
  return strncmp(p, "://", 3) == 0;
}

char *kx_search_url(const char *text) {
  const kx_config *config = kx_config_get();
  const char *tmpl = config && config->search_engine && *config->search_engine
                         ? config->search_engine
                         : kFallbackSearch;
  char *escaped = g_uri_escape_string(text, NULL, FALSE);
  const char *at = strstr(tmpl, "%s");
  // The template is passed as an argument, never as the format, so any other percent sign in it is
  // copied literally. The +2 skips the "%s" itself.
  char *url = at ? g_strdup_printf("%.*s%s%s", (int)(at - tmpl), tmpl, escaped, at + 2)
                 : g_strconcat(tmpl, escaped, NULL);
  g_free(escaped);
  return url;
}

char *kx_normalize_url(const char *text) {
  if (!text) return NULL;
  const char *start = text;
  while (is_edge_blank(*start)) start++;
  size_t length = strlen(start);
  while (length > 0 && is_edge_blank(start[length - 1])) length--;
  if (length == 0) return NULL;
  char *trimmed = g_strndup(start, length);
  // A pasted address may be broken over several lines, so inner tabs and line breaks are removed
  // and the joined text starts again from the top. It holds no more of them, so this recurses only
  // once.
  if (strpbrk(trimmed, "\t\n\r")) {
    GString *joined = g_string_sized_new(length);
    for (const char *p = trimmed; *p; p++)
      if (*p != '\t' && *p != '\n' && *p != '\r') g_string_append_c(joined, *p);
    g_free(trimmed);
    char *again = kx_normalize_url(joined->str);
    g_string_free(joined, TRUE);
    return again;
  }
  if ((length >= 6 && has_prefix_ci(trimmed, "about:")) || has_opaque_scheme(trimmed) ||
      has_scheme_slashes(trimmed))
    return trimmed;
  int host_like = 0;
  // Only the part before the first "/", "?" or "#" decides. "example.com/a b" is a host, as its
  // blank comes later; "localhost" has no dot and is searched for.
  for (const char *p = trimmed; *p && *p != '/' && *p != '?' && *p != '#'; p++) {
    if (*p == ' ' || *p == '\t') {
      // Resets a dot seen earlier: "3.5 miles" has one before its blank, yet is a search.
      host_like = 0;
      break;
    }
    if (*p == '.') host_like = 1;
  }
  char *url = host_like || trimmed[0] == '/' ? g_strconcat("https://", trimmed, NULL)
                                              : kx_search_url(trimmed);
  g_free(trimmed);
  return url;
}

// Returns a new string the caller frees, or NULL for empty text. The base is the current entry's
// URL unless the document's first base element gives a usable one; with no current entry the text
// is resolved alone.
char *kx_resolve_url(kx_window *tab, const char *text) {
  if (!text || !*text) return NULL;
  const char *entry = kx_window_current_url(tab);
  if (!entry) return kx_url_resolve(NULL, text);
  char *base = g_strdup(entry);
  kx_node *base_el = tab->document ? kx_node_find_first_element(tab->document, "base") : NULL;
  const char *href = base_el ? kx_element_get_attr(base_el, "href") : NULL;
  if (href && *href) {
    char *resolved = kx_url_resolve(entry, href);
    // The base element's href may itself be relative, so it was resolved against the page first. A
    // result that is not http or https is dropped and the page's own URL stays the base.
    if (resolved && kx_url_is_http_or_https(resolved)) {
      g_free(base);
      base = resolved;
    } else {
      g_free(resolved);
    }
  }
  char *url = kx_url_resolve(base, text);
  g_free(base);
  return url;
}

// The URL without its fragment (a new string).
static char *without_fragment(const char *url) { return g_strndup(url, strcspn(url, "#")); }

// The address entry shows the URL's display form.
static void show_address(kx_window *tab, const char *url) {
  if (!tab->url_entry) return;
  // A NULL URL empties the entry, and a URL without a display form is shown as it is.
  char *display = url ? kx_url_to_display(url) : NULL;
  gtk_editable_set_text(GTK_EDITABLE(tab->url_entry), display ? display : url ? url : "");
  g_free(display);
}

// ---------------------------------------------------------------------------
// Busy and back/forward state
// ---------------------------------------------------------------------------

static void set_action_enabled(GtkWidget *shell, const char *name, int enabled) {
  GAction *action = g_action_map_lookup_action(G_ACTION_MAP(shell), name);
  // The type check also covers a name the window has no action for, as it is false for NULL.
  if (G_IS_SIMPLE_ACTION(action)) g_simple_action_set_enabled(G_SIMPLE_ACTION(action), enabled);
}

void kx_window_update_nav_state(kx_window *tab) {
  if (!tab || !tab->shell || !GTK_IS_WINDOW(tab->shell)) return;
  // With three entries, index 0 allows only forward, 1 allows both and 2 only back. A negative
  // index, as with an empty history, allows neither.
  int back = tab->history_index > 0;
  int forward = tab->history_index >= 0 && tab->history &&
                tab->history_index + 1 < (int32_t)tab->history->len;
  if (tab->back_button) gtk_widget_set_sensitive(tab->back_button, back);
  if (tab->forward_button) gtk_widget_set_sensitive(tab->forward_button, forward);
  // The window's actions act on its active tab only: a background tab's
  // load must not switch them for the tab in front.
  if (kx_browser_active_tab(GTK_WINDOW(tab->shell)) != tab) return;
  set_action_enabled(GTK_WIDGET(tab->shell), "back", back);
  set_action_enabled(GTK_WIDGET(tab->shell), "forward", forward);
}

// Switches the toolbar, stage, logo and cursor between loading and idle. Going idle takes the back
// and forward states from the history; going busy turns both buttons off until
// kx_window_update_nav_state is next called.
void kx_window_set_busy(kx_window *tab, int busy) {
  if (!tab) return;
  tab->busy = busy ? 1 : 0;
  if (tab->go_button) gtk_widget_set_sensitive(tab->go_button, !tab->busy);
  if (tab->home_button) gtk_widget_set_sensitive(tab->home_button, !tab->busy);
  if (tab->stop_button) {
    // Stop outlives the load: while the page's scripts are not halted it stays usable, and its
    // tooltip says what it would stop.
    int scripts = tab->js && !kx_js_is_halted(tab->js);
    gtk_widget_set_sensitive(tab->stop_button, tab->busy || scripts);
    gtk_widget_set_tooltip_text(tab->stop_button, tab->busy ? "Stop loading" : "Stop scripts");
  }
  kx_window_set_stage(tab, tab->busy ? KX_STAGE_FETCHING : KX_STAGE_IDLE);
  kx_window_update_logo_loading(tab, tab->busy);
  const char *cursor = tab->busy ? "wait" : NULL;
  if (tab->shell) gtk_widget_set_cursor_from_name(GTK_WIDGET(tab->shell), cursor);
  if (tab->drawing_area) gtk_widget_set_cursor_from_name(tab->drawing_area, cursor);
  if (!tab->busy) {
    kx_window_update_nav_state(tab);
  } else {
    if (tab->back_button) gtk_widget_set_sensitive(tab->back_button, FALSE);
    if (tab->forward_button) gtk_widget_set_sensitive(tab->forward_button, FALSE);
  }
}

// ---------------------------------------------------------------------------
// Fragments
// ---------------------------------------------------------------------------

void kx_window_drop_anchor(kx_window *tab) {
  // Without an anchor, kx_window_follow_anchor returns at once, so later layouts leave the view
  // where it is.
  if (!tab) return;
  g_clear_pointer(&tab->view_anchor, g_free);
  tab->view_anchor_pending = 0;
}

// Moves the view to the anchor's present position, which shifts as content above it changes size.
// It can be called repeatedly; view_anchor_at remembers where the last call left the view, which
// is how a move by someone else is noticed.
void kx_window_follow_anchor(kx_window *tab) {
  if (!tab || !tab->view_anchor || !tab->vadjustment) return;
  GtkAdjustment *adj = tab->vadjustment;
  double value = gtk_adjustment_get_value(adj);
  double limit = gtk_adjustment_get_upper(adj) - gtk_adjustment_get_page_size(adj);
  // A key, the wheel, find or a script moved the view: it stays there. (A
  // page grown shorter only moved it to its new end.)
  int clamped = tab->view_anchor_at > limit && fabs(value - fmax(limit, 0)) <= 0.5;
  // Half a pixel of difference is tolerated. If the anchor was at 900 and the page shrank to a
  // limit of 600, a view at 600 still follows; a view at 500 was moved on purpose and drops the
  // anchor.
  if (fabs(value - tab->view_anchor_at) > 0.5 && !clamped) {
    kx_window_drop_anchor(tab);
    return;
  }
  double y = 0;
  if (kx_window_view_width(tab) <= 0 || !tab->root ||
      !kx_box_fragment_position(&tab->style_env, tab->root, tab->view_anchor, NULL, &y))
    return;  // tried again after a later layout
  // The limit is negative when the page is shorter than the view, so the bound at 0 is applied
  // last.
  gtk_adjustment_set_value(adj, fmax(fmin(y, limit), 0));
  // Read back rather than taken from y, since an anchor near the page's end stops at the limit and
  // y would look like a move next time.
  tab->view_anchor_at = gtk_adjustment_get_value(adj);
  tab->view_anchor_pending = 0;
}

// Consumes tab->fragment: an empty one or "top" goes to the start of the page, any other becomes
// the anchor that later layouts keep following. Without a vertical adjustment the fragment is left
// for a later call.
void kx_window_scroll_to_fragment(kx_window *tab) {
  if (!tab || !tab->fragment || !tab->vadjustment) return;
  kx_window_drop_anchor(tab);
  if (!*tab->fragment || g_ascii_strcasecmp(tab->fragment, "top") == 0) {
    gtk_adjustment_set_value(tab->vadjustment, 0);
  } else {
    tab->view_anchor = g_strdup(tab->fragment);
    // The present position is the starting point, so that kx_window_follow_anchor does not take
    // the existing scroll offset for a move by the user and drop the new anchor.
    tab->view_anchor_at = gtk_adjustment_get_value(tab->vadjustment);
    tab->view_anchor_pending = 1;
    kx_window_follow_anchor(tab);
  }
  g_clear_pointer(&tab->fragment, g_free);
}

// Drops the entries after the current one. With five entries and index 2, three are kept; with
// index -1 none are.
void kx_window_history_truncate(kx_window *tab) {
  if (!tab->history) return;
  guint keep = tab->history_index + 1 > 0 ? (guint)(tab->history_index + 1) : 0;
  if (keep < tab->history->len) g_ptr_array_set_size(tab->history, keep);
}

// Makes a copy of the URL the current, last entry. Since the forward entries are freed first, url
// must not point into one of them.
void kx_window_history_push(kx_window *tab, const char *url) {
  if (!tab->history) tab->history = g_ptr_array_new_with_free_func(g_free);
  kx_window_history_truncate(tab);
  g_ptr_array_add(tab->history, g_strdup(url));
  tab->history_index = (int32_t)tab->history->len - 1;
}

// A change of fragment on the page shown: nothing is fetched.
static void navigate_in_document(kx_window *tab, const char *bare, int32_t mode) {
  const char *current = kx_window_current_url(tab);
  char *old_url = g_strdup(current);
  // Built before the scroll below, which clears tab->fragment.
  char *new_url = g_strconcat(bare, "#", tab->fragment ? tab->fragment : "", NULL);
  kx_style_env_set_target_fragment(&tab->style_env,
                                   tab->fragment && *tab->fragment ? tab->fragment : NULL);
  // A history step (Back to an entry with another fragment) only shows its
  // entry; the index has already moved.
  show_address(tab, new_url);
  if (mode != KX_LOAD_TRAVERSE && strcmp(old_url, new_url) != 0) kx_window_history_push(tab, new_url);
  kx_window_update_nav_state(tab);
  tab->dirty = 1;
  // The position of the fragment is read from the box tree, so the layout has to be current before
  // the scroll.
  kx_window_ensure_layout(tab, kx_window_page_width(tab));
  kx_window_scroll_to_fragment(tab);
  if (tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
  if (tab->js && strcmp(old_url, new_url) != 0)
    kx_js_dispatch_hashchange(tab->js, old_url, new_url);
  g_free(new_url);
  g_free(old_url);
}

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

void kx_window_load_url(kx_window *tab, const char *text, int32_t mode) {
  // Without an initiator the load goes out through kx_net_fetch_async, not as a request naming the
  // page that started it.
  kx_window_load_url_initiated(tab, text, mode, NULL);
}

// Turns the text into its final URL, splits off the fragment, then either moves within the
// document or replaces the running load by a new fetch that ends in kx_on_fetch_done. NULL or
// blank text leaves a running load alone. The text must not be tab->pending_url, which is freed
// before the text is read.
void kx_window_load_url_initiated(kx_window *tab, const char *text, int32_t mode,
                                  const char *initiator) {
  if (!tab) return;
  g_clear_pointer(&tab->pending_url, g_free);
  char *url = kx_normalize_url(text);
  if (!url) return;
  // A javascript: URL is code for the page's own script context, never a
  // document to fetch.
  if (has_prefix_ci(url, "javascript:")) {
    g_free(url);
    return;
  }
  // Both rewrites return NULL when they change nothing. The mobile rewrite comes second and so
  // sees the upgraded URL.
  char *upgraded = kx_net_hsts_upgrade(url);
  if (upgraded) {
    g_free(url);
    url = upgraded;
  }
  char *mobile = kx_mobile_rewrite_url(url);
  if (mobile) {
    g_free(url);
    url = mobile;
  }
  // The initiator may be the current entry itself: copied before the
  // history changes.
  char *from = initiator && *initiator ? g_strdup(initiator) : NULL;

  // The fragment waits in tab->fragment until a scroll consumes it; the URL that is compared,
  // recorded and fetched from here on has none.
  g_clear_pointer(&tab->fragment, g_free);
  char *hash = strchr(url, '#');
  if (hash) {
    tab->fragment = g_strdup(hash + 1);
    *hash = '\0';
  }
  const char *current = kx_window_current_url(tab);
  // A "#" is required, even with nothing after it: with /a#x as the current entry, navigating to
  // /a#y stays in the document, while /a is fetched again.
  if (hash && current) {
    char *current_bare = without_fragment(current);
    int same = strcmp(current_bare, url) == 0;
    g_free(current_bare);
    if (same) {
      navigate_in_document(tab, url, mode);
      g_free(from);
      g_free(url);
      return;
    }
  }

  // The old load is cancelled before its cancellable is released and a new one made, so a tab has
  // one document load at a time.
  if (tab->load_cancellable) g_cancellable_cancel(tab->load_cancellable);
  g_clear_object(&tab->load_cancellable);
  int32_t pushed_entry = 0;
  // A new navigation drops the forward entries; a traversal leaves the list alone, its caller
  // having set the index. From A, B, C at index 1, going to D gives A, B, D at index 2, while
  // going to B again gives A, B at index 1 with nothing added.
  if (mode == KX_LOAD_NAVIGATE) {
    kx_window_history_truncate(tab);
    current = kx_window_current_url(tab);
    if (!current || strcmp(current, url) != 0) {
      g_ptr_array_add(tab->history, g_strdup(url));
      // The one-based position of the added entry, so that 0 can mean that none was added.
      pushed_entry = (int32_t)tab->history->len;
    }
    tab->history_index = (int32_t)tab->history->len - 1;
  }
  show_address(tab, url);
  tab->load_cancellable = g_cancellable_new();
  kx_window_set_busy(tab, 1);
  // Has to follow the busy call, which turned back and forward off: this sets them from the new
  // history, so the user can leave a page that is still loading.
  kx_window_update_nav_state(tab);
  kx_window_update_tab_label(tab);
  kx_debug_log_emit(KX_DLOG_NET, "navigate", "%s", url);

  // Each load gets its own serial. The token carries it with the tab's id instead of a tab
  // pointer, as the tab may be closed or on another load when the fetch ends.
  tab->nav_serial++;
  kx_load_token *token = g_new0(kx_load_token, 1);
  token->tab_id = tab->id;
  token->nav_serial = tab->nav_serial;
  token->pushed_entry = pushed_entry;
  if (from) {
    // The page started it, yet the document is first-party: the fetch
    // layer treats it as a navigation of its own site.
    kx_request request = {};
    request.initiator = from;
    request.mode = KX_REQUEST_NAVIGATE;
    kx_net_request_async(url, &request, NULL, tab->load_cancellable, kx_on_fetch_done, token);
  } else {
    kx_net_fetch_async(url, NULL, tab->load_cancellable, kx_on_fetch_done, token);
  }
  g_free(from);
  g_free(url);
}

// ---------------------------------------------------------------------------
// Window actions and toolbar
// ---------------------------------------------------------------------------

void kx_window_go_back(kx_window *tab) {
  // An empty history is covered too, its index not being above 0.
  if (!tab || tab->history_index <= 0) return;
  // The index moves first because a traversal loads the current entry and does not change the
  // index itself.
  tab->history_index--;
  char *url = g_strdup(kx_window_current_url(tab));
  kx_window_load_url(tab, url, KX_LOAD_TRAVERSE);
  g_free(url);
}

void kx_window_go_forward(kx_window *tab) {
  if (!tab || !tab->history || tab->history_index + 1 >= (int32_t)tab->history->len) return;
  tab->history_index++;
  char *url = g_strdup(kx_window_current_url(tab));
  kx_window_load_url(tab, url, KX_LOAD_TRAVERSE);
  g_free(url);
}

void kx_window_reload(kx_window *tab) {
  char *url = g_strdup(kx_window_current_url(tab));
  // The traversal mode keeps the list and the index as they are, forward entries included.
  if (url) kx_window_load_url(tab, url, KX_LOAD_TRAVERSE);
  g_free(url);
}

void kx_window_go_home(kx_window *tab) {
  const char *home = kx_app_home_url();
  // An empty home URL means there is no home page, and the tab stays where it is.
  if (*home) kx_window_load_url(tab, home, KX_LOAD_NAVIGATE);
}

// One call does one thing, the nearest first: it closes the find bar, else leaves full screen,
// else stops loads and scripts. With the find bar open during a load, the first call only closes
// the bar and the second ends the load.
void kx_window_stop(kx_window *tab) {
  if (!tab) return;
  if (tab->find_revealer && gtk_revealer_get_reveal_child(GTK_REVEALER(tab->find_revealer))) {
    gtk_revealer_set_reveal_child(GTK_REVEALER(tab->find_revealer), FALSE);
    g_clear_pointer(&tab->find_text, g_free);
    if (tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
    return;
  }
  if (tab->shell && gtk_window_is_fullscreen(GTK_WINDOW(tab->shell))) {
    gtk_window_unfullscreen(GTK_WINDOW(tab->shell));
    return;
  }
  int happened = 0;
  if (tab->load_cancellable) {
    g_cancellable_cancel(tab->load_cancellable);
    g_clear_object(&tab->load_cancellable);
    // A completion already on its way carries the old serial and no longer matches the tab.
    tab->nav_serial++;
    happened = 1;
  }
  // This cancellable is kept after cancelling, unlike the document's, so a second stop must check
  // it to avoid counting it again.
  if (tab->sub_cancellable && !g_cancellable_is_cancelled(tab->sub_cancellable)) {
    g_cancellable_cancel(tab->sub_cancellable);
    happened = 1;
  }
  if (tab->js && !kx_js_is_halted(tab->js)) {
    kx_js_halt(tab->js);
    happened = 1;
  }
  if (happened) {
    // Comes after the scripts are halted, since the stop button's state is worked out from that.
    kx_window_set_busy(tab, 0);
    if (tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
  }
}

void on_back_clicked(GtkButton *button, gpointer data) {
  (void)button;
  kx_window_go_back((kx_window *)data);
}

void on_forward_clicked(GtkButton *button, gpointer data) {
  (void)button;
  kx_window_go_forward((kx_window *)data);
}

void on_home_clicked(GtkButton *button, gpointer data) {
  (void)button;
  kx_window_go_home((kx_window *)data);
}

void on_reload_clicked(GtkButton *button, gpointer data) {
  (void)button;
  kx_window_reload((kx_window *)data);
}

void on_entry_activate(GtkEntry *entry, gpointer data) {
  kx_window *tab = (kx_window *)data;
  // Copied because the load rewrites the entry's text while the address is still in use.
  char *text = g_strdup(gtk_editable_get_text(GTK_EDITABLE(entry)));
  kx_window_load_url(tab, text, KX_LOAD_NAVIGATE);
  g_free(text);
  if (tab->drawing_area) gtk_widget_grab_focus(tab->drawing_area);
}

void on_go_clicked(GtkButton *button, gpointer data) {
  (void)button;
  kx_window *tab = (kx_window *)data;
  // The same path as pressing Enter in the address entry.
  on_entry_activate(GTK_ENTRY(tab->url_entry), tab);
}

void on_stop_clicked(GtkButton *button, gpointer data) {
  (void)button;
  kx_window *tab = (kx_window *)data;
  // Goes through the window's action, so the button and other users of "stop" share one behaviour.
  if (tab->shell) g_action_group_activate_action(G_ACTION_GROUP(tab->shell), "stop", NULL);
}

gboolean on_url_entry_key_pressed(GtkEventControllerKey *controller, guint keyval, guint keycode,
                                  GdkModifierType state, gpointer data) {
  (void)controller;
  (void)keycode;
  (void)state;
  // Escape discards what was typed and shows the current entry's URL again, then gives the page
  // the focus. Other keys are passed on for the entry to handle.
  if (keyval != GDK_KEY_Escape) return FALSE;
  kx_window *tab = (kx_window *)data;
  show_address(tab, kx_window_current_url(tab));
  if (tab->drawing_area) gtk_widget_grab_focus(tab->drawing_area);
  return TRUE;
}
