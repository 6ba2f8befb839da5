// The toolbar's dialogs: the About window with the animated logo, the
// Settings dialog (home URL, search engine, HTTP proxy; clearing the cache
// and the tab's history), the Bookmarks popover, the logo button; and the
// small alert and save-dialog helpers the shell uses in place of the
// dialogs GTK 4.8 does not have.
#include <string.h>

#include "shell/shell_internal.h"

// ---------------------------------------------------------------------------
// Alert and save dialog helpers
// ---------------------------------------------------------------------------

struct kx_alert_call {
  // Set to NULL when the first response arrives, so the callback runs at most once per alert; a
  // caller may also pass NULL when the answer does not matter.
  kx_alert_done_fn done;
  gpointer data;
};

// Turns a GTK response into the caller's answer: the second button has response id 1 and reports
// 1, while Escape or the window's close button gives a negative GTK id such as -4 and reports -1.
static void on_alert_response(GtkDialog *dialog, int response, gpointer data) {
  kx_alert_call *call = (kx_alert_call *)data;
  // Buttons answer their index; closing the alert otherwise chooses none.
  kx_alert_done_fn done = call->done;
  // Cleared before the callback runs, so a further response raised from inside it finds nothing
  // left to call.
  call->done = NULL;
  if (done) done(response >= 0 ? response : -1, call->data);
  // Destroying the dialog comes last because the call record is attached to it and may be freed
  // with it.
  gtk_window_destroy(GTK_WINDOW(dialog));
}

// Shows the alert and returns at once; the answer comes later through the callback. GTK owns the
// returned dialog and it is destroyed once answered, so a caller must not use the pointer after
// that without holding its own reference.
GtkWidget *kx_alert_show(GtkWindow *parent, int modal, const char *message, const char *detail,
                         const char *const *buttons, int default_button, kx_alert_done_fn done,
                         gpointer data) {
  // The message goes through a "%s" format, so a percent sign in it, as in an escaped URL, is
  // shown literally instead of being read as a conversion.
  GtkWidget *dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT,
                                             GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                             message ? message : "");
  if (detail && *detail)
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail);
  // The button list ends at a NULL entry. Its position is used as the response id, which is how
  // on_alert_response can hand the index straight back.
  for (int i = 0; buttons && buttons[i]; i++)
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i], i);
  // A negative default_button leaves the dialog without a default response.
  if (buttons && default_button >= 0) gtk_dialog_set_default_response(GTK_DIALOG(dialog), default_button);
  gtk_window_set_modal(GTK_WINDOW(dialog), modal ? TRUE : FALSE);
  kx_alert_call *call = g_new0(kx_alert_call, 1);
  call->done = done;
  call->data = data;
  // The record goes with the dialog, also when the dialog goes unanswered
  // (destroyed with its window).
  g_object_set_data_full(G_OBJECT(dialog), "kx-alert-call", call, g_free);
  g_signal_connect(dialog, "response", G_CALLBACK(on_alert_response), call);
  gtk_window_present(GTK_WINDOW(dialog));
  return dialog;
}

// One pending save dialog's callback and its argument; allocated when the dialog is shown and
// freed in on_save_response.
struct kx_save_call {
  kx_save_done_fn done;
  gpointer data;
};

// Reports the chosen path, or NULL when the user cancels or the choice has no local path, then
// releases what kx_save_dialog_show allocated.
static void on_save_response(GtkNativeDialog *native, int response, gpointer data) {
  kx_save_call *call = (kx_save_call *)data;
  char *path = NULL;
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile *file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(native));
    if (file) path = g_file_get_path(file);
    if (file) g_object_unref(file);
  }
  // The path is lent to the callback for the length of the call; a callback that needs it later
  // must copy it.
  if (call->done) call->done(path, call->data);
  g_free(path);
  g_free(call);
  // A native dialog is not a widget that GTK's window list keeps alive, so the reference from its
  // creation is held until the answer and dropped here.
  g_object_unref(native);
}

// Returns without waiting for the user; both the native dialog and the call record stay allocated
// until the response handler releases them.
void kx_save_dialog_show(GtkWindow *parent, const char *title, const char *name,
                         kx_save_done_fn done, gpointer data) {
  GtkFileChooserNative *native = gtk_file_chooser_native_new(
      title, parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  // The suggested file name is optional; with NULL the name field is left as GTK sets it up.
  if (name) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(native), name);
  kx_save_call *call = g_new0(kx_save_call, 1);
  call->done = done;
  call->data = data;
  g_signal_connect(native, "response", G_CALLBACK(on_save_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// ---------------------------------------------------------------------------
// About window
// ---------------------------------------------------------------------------

// The About logo's animation; freed with the image.
struct kx_about_logo {
  // Not a counted reference: this record is attached to the image as data, so the image is there
  // for as long as the record is.
  GtkWidget *image;
  const kx_logo_frames *frames;  // borrowed from the toolbar logo's animation
  // Frame now on show, kept from 0 to the texture count minus one; it picks from both the textures
  // and the delays.
  int index;
  // Id of the pending timeout, or 0 when none is pending.
  guint timer;
};

static gboolean kx_about_logo_advance(gpointer data);

// Schedules one tick after the current frame's own delay. Frames can differ in delay, so a single
// repeating timer would not do. It needs non-NULL frames and an index that is valid in the delays
// array.
static void arm_logo(kx_about_logo *logo) {
  int32_t delay = g_array_index(logo->frames->delays, int32_t, logo->index);
  logo->timer = g_timeout_add((guint)kx_logo_frame_delay(delay), kx_about_logo_advance, logo);
}

// Shows the next frame and arms a new timeout for it. Returning G_SOURCE_REMOVE ends just the
// timeout that fired; the one made by arm_logo goes on.
static gboolean kx_about_logo_advance(gpointer data) {
  kx_about_logo *logo = (kx_about_logo *)data;
  // The source that fired is gone after this return, so its id is forgotten first; otherwise an
  // early return would leave a stale id for kx_about_logo_free to remove.
  logo->timer = 0;
  if (!logo->frames || logo->frames->textures->len == 0 || !logo->image) return G_SOURCE_REMOVE;
  // Wraps round to loop the animation: with 3 textures the index runs 0, 1, 2, then (2 + 1) % 3 =
  // 0.
  logo->index = (logo->index + 1) % (int)logo->frames->textures->len;
  GdkPaintable *frame = (GdkPaintable *)g_ptr_array_index(logo->frames->textures, logo->index);
  // A missing texture leaves the previous picture up for this frame's time, and the animation
  // carries on.
  if (frame) gtk_image_set_from_paintable(GTK_IMAGE(logo->image), frame);
  arm_logo(logo);
  return G_SOURCE_REMOVE;
}

// Closing the window stops the animation before its state goes.
static void kx_about_logo_free(gpointer data) {
  kx_about_logo *logo = (kx_about_logo *)data;
  // A timeout left pending would call back with a pointer to freed memory. Id 0 is skipped because
  // GLib does not accept it as a source id.
  if (logo->timer) g_source_remove(logo->timer);
  g_free(logo);
}

static GtkWidget *about_label(const char *text, const char *css_class) {
  GtkWidget *label = gtk_label_new(text);
  gtk_widget_add_css_class(label, css_class);
  return label;
}

static void on_about_close(GtkButton *button, gpointer window) {
  (void)button;
  // Taking the window down releases the image, and with it the animation record and its timer.
  gtk_window_destroy(GTK_WINDOW(window));
}

// Builds and presents a new About window. The caller gets a borrowed pointer, since GTK keeps
// top-level windows alive until they are destroyed.
GtkWidget *kx_about_window_new(kx_window *tab) {
  GtkWidget *window = gtk_window_new();
  // Without a tab or its shell window the About window still opens, just not tied to a parent.
  if (tab && tab->shell) gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(tab->shell));
  gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  gtk_window_set_title(GTK_WINDOW(window), "About Kestrava");
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_widget_add_css_class(window, "kx-about");
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_widget_add_css_class(box, "kx-about-content");
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_window_set_child(GTK_WINDOW(window), box);

  GtkWidget *image = gtk_image_new();
  gtk_widget_set_halign(image, GTK_ALIGN_CENTER);
  gtk_image_set_pixel_size(GTK_IMAGE(image), 128);
  const kx_logo_frames *frames = kx_logo_anim_frames();
  // Both conditions matter: frame 0 is read right below, and the animation's wrap-around divides
  // by the texture count. Otherwise a static themed icon is shown.
  if (frames && frames->textures->len > 0) {
    gtk_image_set_from_paintable(GTK_IMAGE(image),
                                 (GdkPaintable *)g_ptr_array_index(frames->textures, 0));
    // Zeroed memory gives index 0, matching the texture just shown, so the first tick moves on to
    // frame 1, or back to 0 if there is a single frame.
    kx_about_logo *logo = g_new0(kx_about_logo, 1);
    logo->image = image;
    logo->frames = frames;
    // Ties the record's life to the image: when the image goes, kx_about_logo_free cancels the
    // timer and frees the record.
    g_object_set_data_full(G_OBJECT(image), "kx-about-logo", logo, kx_about_logo_free);
    arm_logo(logo);
  } else {
    gtk_image_set_from_icon_name(GTK_IMAGE(image), "kestrava");
  }
  gtk_box_append(GTK_BOX(box), image);
  gtk_box_append(GTK_BOX(box), about_label("Kestrava", "kx-about-name"));
  // Joined by the compiler as adjacent literals, so KX_PRODUCT_VERSION must stay a string literal
  // macro; the same holds for the date below.
  gtk_box_append(GTK_BOX(box), about_label("Version " KX_PRODUCT_VERSION, "kx-about-version"));
  gtk_box_append(GTK_BOX(box), about_label("Built " KX_PRODUCT_DATE, "kx-about-version"));
  gtk_box_append(GTK_BOX(box), about_label("The Kestrava Web Navigator", "kx-about-tagline"));
  GtkWidget *notice = about_label(
      "A web browser with its own engine.\nFree software: see the licence for your rights.",
      "kx-about-copy");
  gtk_label_set_justify(GTK_LABEL(notice), GTK_JUSTIFY_CENTER);
  gtk_box_append(GTK_BOX(box), notice);
  GtkWidget *close = gtk_button_new_with_label("Close");
  gtk_widget_set_halign(close, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_top(close, 16);
  g_signal_connect(close, "clicked", G_CALLBACK(on_about_close), window);
  gtk_box_append(GTK_BOX(box), close);
  gtk_window_present(GTK_WINDOW(window));
  return window;
}

void on_about_clicked(GtkButton *button, gpointer tab) {
  (void)button;
  kx_about_window_new((kx_window *)tab);
}

void on_logo_clicked(GtkButton *button, gpointer tab) {
  (void)button;
  kx_window_load_url((kx_window *)tab, KX_PRODUCT_URL, KX_LOAD_NAVIGATE);
}

// ---------------------------------------------------------------------------
// Settings dialog
// ---------------------------------------------------------------------------

static void on_settings_dialog_destroy(GtkWidget *window, gpointer state) {
  (void)window;
  // The one place where the dialog's state is freed. It runs however the window ends: Save,
  // Cancel, the close button or the parent's destruction.
  g_free(state);
}

static void on_settings_cancel(GtkButton *button, gpointer state) {
  (void)button;
  // The state is freed during this call, so nothing may read it afterwards.
  gtk_window_destroy(GTK_WINDOW(((kx_settings_dialog *)state)->window));
}

// Gives an empty string in place of NULL, so callers can store the result directly. The text
// belongs to the entry and holds only until the entry changes or is destroyed.
static const char *entry_text(GtkWidget *entry) {
  const char *text = entry ? gtk_editable_get_text(GTK_EDITABLE(entry)) : NULL;
  return text ? text : "";
}

// Saves the three keys exactly as typed (an empty entry stores an empty
// value), makes the home URL the application's, and writes the whole
// configuration file. The dialog closes whether the write worked or not.
void on_settings_dialog_save(GtkButton *button, gpointer data) {
  (void)button;
  kx_settings_dialog *state = (kx_settings_dialog *)data;
  kx_config *config = kx_config_mut();
  const char *proxy = entry_text(state->proxy_entry);
  const char *home = entry_text(state->home_entry);
  const char *search = entry_text(state->search_entry);
  // Without a configuration the three keys are skipped, yet the home URL below still takes effect
  // for the running application.
  if (config) {
    kx_config_set_string(&config->http_proxy, proxy);
    kx_config_set_string(&config->home_url, home);
    kx_config_set_string(&config->search_engine, search);
  }
  kx_app_set_home_url(home);
  // Stays NULL unless the save reports a reason, which is why the failure message has a fallback
  // text.
  GError *error = NULL;
  if (kx_config_save(&error))
    kx_window_set_status(state->tab, "Settings saved to %s",
                         kx_config_path() ? kx_config_path() : "");
  else
    kx_window_set_status(state->tab, "Failed to save settings: %s",
                         error && error->message ? error->message : "unknown error");
  g_clear_error(&error);
  // Must come last: it frees the state through the destroy handler and takes away the entries that
  // own the three strings used above.
  gtk_window_destroy(GTK_WINDOW(state->window));
}

// Empties the disk cache and cuts this tab's history down to its current
// entry; other tabs keep theirs.
void on_settings_clear_clicked(GtkButton *button, gpointer data) {
  (void)button;
  kx_settings_dialog *state = (kx_settings_dialog *)data;
  kx_window *tab = state->tab;
  // The cache is emptied even when there is no tab or no history to trim.
  kx_cache_clear();
  if (tab && tab->history) {
    const char *current = kx_window_current_url(tab);
    // Copied before the array is emptied, because the current URL may be one of the strings that
    // emptying drops.
    char *kept = current ? g_strdup(current) : NULL;
    g_ptr_array_set_size(tab->history, 0);
    if (kept) {
      // The array takes over the copy, so it is not freed here. With five entries and the fourth
      // current, the result is that one URL at index 0.
      g_ptr_array_add(tab->history, kept);
      tab->history_index = 0;
    } else {
      // An index of -1 marks a history with no current entry.
      tab->history_index = -1;
    }
    // Called after both the array and the index have their new values, so the navigation state is
    // not worked out from a mismatched pair.
    kx_window_update_nav_state(tab);
  }
  kx_window_set_status(tab, "Cleared cache and history");
}

// Adds a label and an entry to one grid row and returns the entry, which the grid owns, so the
// caller can read it on saving.
static GtkWidget *settings_row(GtkWidget *grid, int row, const char *label_text,
                               const char *value, const char *placeholder) {
  GtkWidget *label = gtk_label_new(label_text);
  gtk_widget_set_halign(label, GTK_ALIGN_END);
  gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
  GtkWidget *entry = gtk_entry_new();
  gtk_editable_set_text(GTK_EDITABLE(entry), value ? value : "");
  // The placeholder is a hint shown while the entry is empty and is not part of its text, so
  // leaving it showing saves an empty value. It is not a format string either: a "%s" in it
  // appears as written.
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), placeholder);
  gtk_widget_set_hexpand(entry, TRUE);
  gtk_widget_set_halign(entry, GTK_ALIGN_FILL);
  gtk_grid_attach(GTK_GRID(grid), label, 0, row, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), entry, 1, row, 1, 1);
  return entry;
}

// Builds and presents the dialog. The returned state is valid until the window is destroyed, which
// frees it; the caller must neither free it nor keep it past that point.
kx_settings_dialog *kx_settings_dialog_new(kx_window *tab) {
  kx_settings_dialog *state = g_new0(kx_settings_dialog, 1);
  state->tab = tab;
  GtkWidget *window = gtk_window_new();
  state->window = window;
  gtk_window_set_title(GTK_WINDOW(window), "Settings — Kestrava");
  gtk_window_set_icon_name(GTK_WINDOW(window), "kestrava");
  gtk_window_set_default_size(GTK_WINDOW(window), 520, -1);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  if (tab && tab->shell) gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(tab->shell));
  gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  // Closing the shell window also closes this dialog, so the destroy handler frees the state in
  // that case too.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
  g_signal_connect(window, "destroy", G_CALLBACK(on_settings_dialog_destroy), state);

  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_widget_set_margin_start(box, 16);
  gtk_widget_set_margin_end(box, 16);
  gtk_widget_set_margin_top(box, 16);
  gtk_widget_set_margin_bottom(box, 12);
  gtk_window_set_child(GTK_WINDOW(window), box);

  // May be NULL; the rows then start out blank with their placeholders showing.
  const kx_config *config = kx_config_get();
  GtkWidget *grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
  state->home_entry = settings_row(grid, 0, "Home URL:", config ? config->home_url : NULL,
                                   "about:start");
  state->search_entry =
      settings_row(grid, 1, "Search engine:", config ? config->search_engine : NULL,
                   "https://search.example.org/search?q=%s");
  state->proxy_entry = settings_row(grid, 2, "HTTP proxy:", config ? config->http_proxy : NULL,
                                    "http://host:port  (leave blank for direct)");
  gtk_box_append(GTK_BOX(box), grid);

  char *where = g_strdup_printf("Saved to %s. New requests pick up changes immediately.",
                                kx_config_path() ? kx_config_path() : "(no config path)");
  GtkWidget *note = gtk_label_new(where);
  // The label keeps its own copy of the text, so the formatted string can go at once.
  g_free(where);
  gtk_label_set_wrap(GTK_LABEL(note), TRUE);
  gtk_label_set_xalign(GTK_LABEL(note), 0);
  gtk_widget_set_halign(note, GTK_ALIGN_START);
  gtk_widget_add_css_class(note, "dim-label");
  gtk_box_append(GTK_BOX(box), note);

  GtkWidget *buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_margin_top(buttons, 8);
  GtkWidget *clear = gtk_button_new_with_label("Clear cache and history");
  // The three buttons share the one state record. They are children of the window whose
  // destruction frees it, so their handlers find it valid while the dialog is open.
  g_signal_connect(clear, "clicked", G_CALLBACK(on_settings_clear_clicked), state);
  GtkWidget *spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  // The empty box takes up the spare width, keeping the clear button at the left and Cancel and
  // Save at the right.
  gtk_widget_set_hexpand(spacer, TRUE);
  GtkWidget *cancel = gtk_button_new_with_label("Cancel");
  g_signal_connect(cancel, "clicked", G_CALLBACK(on_settings_cancel), state);
  GtkWidget *save = gtk_button_new_with_label("Save");
  gtk_widget_add_css_class(save, "suggested-action");
  g_signal_connect(save, "clicked", G_CALLBACK(on_settings_dialog_save), state);
  gtk_box_append(GTK_BOX(buttons), clear);
  gtk_box_append(GTK_BOX(buttons), spacer);
  gtk_box_append(GTK_BOX(buttons), cancel);
  gtk_box_append(GTK_BOX(buttons), save);
  gtk_box_append(GTK_BOX(box), buttons);

  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(state->home_entry);
  return state;
}

void on_settings_clicked(GtkButton *button, gpointer tab) {
  (void)button;
  kx_settings_dialog_new((kx_window *)tab);
}

// ---------------------------------------------------------------------------
// Bookmarks popover
// ---------------------------------------------------------------------------

static const char *button_url(GtkWidget *button) {
  // Returns the copy that row_button attached. It belongs to the button, so it is good for no
  // longer than the button is.
  return (const char *)g_object_get_data(G_OBJECT(button), "kx-url");
}

// Finds the popover by walking up from a widget inside it, so the row handlers need no pointer to
// it; outside a popover it does nothing.
static void pop_down(GtkWidget *inside) {
  GtkWidget *popover = gtk_widget_get_ancestor(inside, GTK_TYPE_POPOVER);
  if (popover) gtk_popover_popdown(GTK_POPOVER(popover));
}

static void on_bookmark_open(GtkButton *button, gpointer tab) {
  const char *url = button_url(GTK_WIDGET(button));
  if (!url) return;
  kx_window_load_url((kx_window *)tab, url, KX_LOAD_NAVIGATE);
  // The button survives this call: closing merely queues the popover's removal, which happens
  // after the handler has returned.
  pop_down(GTK_WIDGET(button));
}

static void on_bookmark_open_new_window(GtkButton *button, gpointer data) {
  kx_window *tab = (kx_window *)data;
  const char *url = button_url(GTK_WIDGET(button));
  // The application is reached through the tab's shell window, so without a shell there is nothing
  // to open the new window with and the popover stays up.
  if (!url || !tab->shell) return;
  GtkApplication *app = gtk_window_get_application(GTK_WINDOW(tab->shell));
  if (app) kx_window_open(app, url);
  pop_down(GTK_WIDGET(button));
}

static void on_bookmark_delete(GtkButton *button, gpointer tab) {
  const char *url = button_url(GTK_WIDGET(button));
  if (!url) return;
  // The handler's own copy keeps the text usable through both the removal and the status message,
  // whatever becomes of the button's string.
  char *copy = g_strdup(url);
  kx_bookmarks_remove(kx_app_bookmarks(), copy);
  kx_window_set_status((kx_window *)tab, "Removed bookmark %s", copy);
  g_free(copy);
  // Relies on the nesting made by bookmark_row and the popover: button in row, row in list. Only
  // this row is taken out, so the popover stays open and the others keep their place.
  GtkWidget *row = gtk_widget_get_parent(GTK_WIDGET(button));
  GtkWidget *list = row ? gtk_widget_get_parent(row) : NULL;
  if (list && GTK_IS_BOX(list)) gtk_box_remove(GTK_BOX(list), row);
}

// Makes one of a row's buttons, tied to a URL rather than a list position. Deleting the first of
// three bookmarks shifts the positions of the other two, but their buttons still act on the right
// ones.
static GtkWidget *row_button(const char *url, const char *tooltip, GCallback handler,
                             kx_window *tab) {
  GtkWidget *button = gtk_button_new();
  gtk_button_set_has_frame(GTK_BUTTON(button), FALSE);
  gtk_widget_set_tooltip_text(button, tooltip);
  g_object_set_data_full(G_OBJECT(button), "kx-url", g_strdup(url), g_free);
  g_signal_connect(button, "clicked", handler, tab);
  return button;
}

// The entry is needed only while the row is built, since the labels and buttons copy its strings;
// the row can outlast the bookmark it came from.
static GtkWidget *bookmark_row(const kx_bookmark *entry, kx_window *tab) {
  GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  GtkWidget *open = row_button(entry->url, "Open in this window", G_CALLBACK(on_bookmark_open), tab);
  gtk_widget_set_hexpand(open, TRUE);
  gtk_widget_set_halign(open, GTK_ALIGN_FILL);
  GtkWidget *texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget *title = gtk_label_new(entry->title);
  gtk_label_set_xalign(GTK_LABEL(title), 0);
  // Ellipsizing lets a long title shrink to the width available; otherwise its full length would
  // widen the whole popover, as the scroller does not scroll sideways.
  gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
  GtkWidget *url = gtk_label_new(entry->url);
  gtk_label_set_xalign(GTK_LABEL(url), 0);
  gtk_label_set_ellipsize(GTK_LABEL(url), PANGO_ELLIPSIZE_END);
  gtk_widget_add_css_class(url, "dim-label");
  gtk_box_append(GTK_BOX(texts), title);
  gtk_box_append(GTK_BOX(texts), url);
  gtk_button_set_child(GTK_BUTTON(open), texts);
  GtkWidget *window = row_button(entry->url, "Open in a new window",
                                 G_CALLBACK(on_bookmark_open_new_window), tab);
  gtk_button_set_icon_name(GTK_BUTTON(window), "window-new-symbolic");
  GtkWidget *remove =
      row_button(entry->url, "Delete bookmark", G_CALLBACK(on_bookmark_delete), tab);
  gtk_button_set_icon_name(GTK_BUTTON(remove), "user-trash-symbolic");
  gtk_box_append(GTK_BOX(row), open);
  gtk_box_append(GTK_BOX(row), window);
  gtk_box_append(GTK_BOX(row), remove);
  return row;
}

// The popover is made anew on every click; once closed it leaves its
// button on the next turn of the main loop (not inside a row's handler).
static gboolean unparent_later(gpointer popover) {
  // The popover may have lost its parent before this idle call runs, for instance when its button
  // was destroyed, so the parent is checked first.
  if (gtk_widget_get_parent(GTK_WIDGET(popover))) gtk_widget_unparent(GTK_WIDGET(popover));
  g_object_unref(popover);
  return G_SOURCE_REMOVE;
}

static void on_bookmarks_popover_closed(GtkPopover *popover, gpointer data) {
  (void)data;
  // The extra reference keeps the popover valid until the idle call, which drops it.
  g_idle_add(unparent_later, g_object_ref(popover));
}

// Builds the popover from the bookmarks as they are now and attaches it to the anchor without
// showing it. Returns NULL when there is no store or no anchor.
GtkWidget *kx_bookmarks_popover_new(kx_window *tab, GtkWidget *anchor) {
  kx_bookmarks *store = kx_app_bookmarks();
  if (!store || !anchor) return NULL;
  GtkWidget *popover = gtk_popover_new();
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_size_request(box, 420, -1);
  GtkWidget *heading = gtk_label_new("Bookmarks");
  gtk_widget_add_css_class(heading, "heading");
  gtk_label_set_xalign(GTK_LABEL(heading), 0);
  gtk_widget_set_halign(heading, GTK_ALIGN_START);
  gtk_widget_set_margin_top(heading, 8);
  gtk_widget_set_margin_bottom(heading, 4);
  gtk_widget_set_margin_start(heading, 12);
  gtk_widget_set_margin_end(heading, 12);
  gtk_box_append(GTK_BOX(box), heading);
  GtkWidget *scroller = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), 420);
  // Makes the scroller as tall as its list, up to the maximum above: a list 200 high gets 200, one
  // 900 high stops at 420 and scrolls.
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
  GtkWidget *list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  guint count = kx_bookmarks_count(store);
  for (guint i = 0; i < count; i++)
    gtk_box_append(GTK_BOX(list), bookmark_row(kx_bookmarks_get(store, i), tab));
  if (count == 0) {
    GtkWidget *empty = gtk_label_new("No bookmarks yet — star a page to add one.");
    gtk_widget_set_margin_top(empty, 12);
    gtk_widget_set_margin_bottom(empty, 12);
    gtk_widget_set_margin_start(empty, 12);
    gtk_widget_set_margin_end(empty, 12);
    gtk_box_append(GTK_BOX(list), empty);
  }
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), list);
  gtk_box_append(GTK_BOX(box), scroller);
  gtk_popover_set_child(GTK_POPOVER(popover), box);
  // A popover needs a parent widget before it can be shown. It is set by hand here, so it must be
  // undone by hand too, which unparent_later does after closing.
  gtk_widget_set_parent(popover, anchor);
  g_signal_connect(popover, "closed", G_CALLBACK(on_bookmarks_popover_closed), NULL);
  return popover;
}

// The clicked button serves as the anchor, so the popover points at it; with no bookmark store the
// click has no effect.
void on_bookmarks_clicked(GtkButton *button, gpointer tab) {
  GtkWidget *popover = kx_bookmarks_popover_new((kx_window *)tab, GTK_WIDGET(button));
  if (popover) gtk_popover_popup(GTK_POPOVER(popover));
}
