// Find in page. The find bar's entry gives the search text, its "Aa" toggle
// the match case; every match is highlighted by the painter, and one
// matching inline run is the current match, which the page scrolls to.
// Steps start from the scroll position, not from the current match, so
// scrolling by hand moves where the next step lands.
#include <float.h>

#include "shell/shell_internal.h"

// A run shown by a step stands this far below the top of the view.
static const double kMatchTopGap = 24;

static void redraw(kx_window *tab) {
  if (tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
}

void kx_window_update_match_count(kx_window *tab) {
  if (!tab || !tab->match_label) return;
  if (!tab->find_text || !tab->root) {
    gtk_label_set_text(GTK_LABEL(tab->match_label), "");
    return;
  }
  uint32_t total = kx_box_count_matches(tab->root, tab->find_text, tab->match_case);
  uint32_t ordinal =
      tab->current_match
          ? kx_box_match_ordinal(tab->root, tab->find_text, tab->current_match, tab->match_case)
          : 0;
  char *text;
  if (total == 0)
    text = g_strdup("No matches");
  else if (ordinal)
    text = g_strdup_printf("%u of %u", ordinal, total);
  else
    text = g_strdup_printf("%u match%s", total, total == 1 ? "" : "es");
  gtk_label_set_text(GTK_LABEL(tab->match_label), text);
  g_free(text);
}

void kx_window_search_advance(kx_window *tab, int backwards) {
  if (!tab || !tab->find_text || !tab->root || !tab->vadjustment) return;
  double scroll = gtk_adjustment_get_value(tab->vadjustment);
  kx_box *run;
  if (!backwards) {
    // Past the place where a step shows its run, so that run is left out.
    run = kx_box_first_match_below(tab->root, tab->find_text, tab->match_case,
                                   scroll + kMatchTopGap + 2);
    if (!run) run = kx_box_first_match_below(tab->root, tab->find_text, tab->match_case, -1);
  } else {
    run = kx_box_first_match_above(tab->root, tab->find_text, tab->match_case, scroll);
    if (!run) run = kx_box_first_match_above(tab->root, tab->find_text, tab->match_case, DBL_MAX);
  }
  if (!run) return;
  tab->current_match = run;
  double limit = gtk_adjustment_get_upper(tab->vadjustment) -
                 gtk_adjustment_get_page_size(tab->vadjustment);
  double value = run->y - kMatchTopGap;
  if (value > limit) value = limit;
  if (value < 0) value = 0;
  gtk_adjustment_set_value(tab->vadjustment, value);
  redraw(tab);
  kx_window_update_match_count(tab);
}

static int find_bar_shown(kx_window *tab) {
  return tab->find_revealer && gtk_revealer_get_reveal_child(GTK_REVEALER(tab->find_revealer));
}

void kx_window_find_show(kx_window *tab) {
  if (!tab || !tab->find_revealer || !tab->find_entry) return;
  gtk_revealer_set_reveal_child(GTK_REVEALER(tab->find_revealer), TRUE);
  gtk_widget_grab_focus(tab->find_entry);
  gtk_editable_select_region(GTK_EDITABLE(tab->find_entry), 0, -1);
}

void kx_window_find_step(kx_window *tab, int backwards) {
  if (!tab) return;
  if (!find_bar_shown(tab))
    kx_window_find_show(tab);
  else
    kx_window_search_advance(tab, backwards);
}

// Typing highlights every match but does not move the page.
void on_search_changed(GtkSearchEntry *entry, gpointer data) {
  kx_window *tab = (kx_window *)data;
  const char *text = gtk_editable_get_text(GTK_EDITABLE(entry));
  g_free(tab->find_text);
  tab->find_text = text && *text ? g_strdup(text) : NULL;
  tab->current_match = NULL;
  redraw(tab);
  kx_window_update_match_count(tab);
}

void on_search_activate(GtkSearchEntry *entry, gpointer data) {
  (void)entry;
  kx_window_search_advance((kx_window *)data, 0);
}

// Shift+Enter steps backwards; Enter alone goes on to "activate".
gboolean on_search_key_pressed(GtkEventControllerKey *controller, guint keyval, guint keycode,
                               GdkModifierType state, gpointer data) {
  (void)controller, (void)keycode;
  if ((keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter) && (state & GDK_SHIFT_MASK)) {
    kx_window_search_advance((kx_window *)data, 1);
    return TRUE;
  }
  return FALSE;
}

// Escape ends the search: no text, no current match, focus back on the page.
void on_search_stop(GtkSearchEntry *entry, gpointer data) {
  (void)entry;
  kx_window *tab = (kx_window *)data;
  if (tab->find_revealer) gtk_revealer_set_reveal_child(GTK_REVEALER(tab->find_revealer), FALSE);
  tab->current_match = NULL;
  g_clear_pointer(&tab->find_text, g_free);
  kx_window_update_match_count(tab);
  redraw(tab);
  if (tab->drawing_area) gtk_widget_grab_focus(tab->drawing_area);
}

void on_search_case_toggled(GtkToggleButton *toggle, gpointer data) {
  kx_window *tab = (kx_window *)data;
  tab->match_case = gtk_toggle_button_get_active(toggle) ? 1 : 0;
  tab->current_match = NULL;
  redraw(tab);
  kx_window_update_match_count(tab);
}

void kx_window_find_connect(kx_window *tab) {
  if (!tab || !tab->find_entry || !tab->match_case_toggle) return;
  g_signal_connect(tab->find_entry, "search-changed", G_CALLBACK(on_search_changed), tab);
  g_signal_connect(tab->find_entry, "activate", G_CALLBACK(on_search_activate), tab);
  g_signal_connect(tab->find_entry, "stop-search", G_CALLBACK(on_search_stop), tab);
  // Before the entry's text field, which would take Shift+Enter as Enter.
  GtkEventController *keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_search_key_pressed), tab);
  gtk_widget_add_controller(tab->find_entry, keys);
  g_signal_connect(tab->match_case_toggle, "toggled", G_CALLBACK(on_search_case_toggled), tab);
}
