// The widgets of a tab's page: the toolbar with the address entry, the load
// stage indicator and the animated logo; the find bar in its revealer; the
// content stack with the source view and the drawing area of the page.
#include <string.h>

#include "shell/shell_internal.h"

// ---------------------------------------------------------------------------
// Icons
// ---------------------------------------------------------------------------

// The browser's own icon names, each with a standard symbolic icon shown
// when no icon theme beside the executable provides it.
static const char *const kIconFallbacks[][2] = {
    {"kestrava-back", "go-previous-symbolic"},
    {"kestrava-forward", "go-next-symbolic"},
    {"kestrava-home", "go-home-symbolic"},
    {"kestrava-reload", "view-refresh-symbolic"},
    {"kestrava-about", "help-about-symbolic"},
    {"kestrava-console", "utilities-terminal-symbolic"},
    {"kestrava-bookmarks", "user-bookmarks-symbolic"},
    {"kestrava-settings", "emblem-system-symbolic"},
    {"kestrava-go", "go-jump-symbolic"},
    {"kestrava-stop", "process-stop-symbolic"},
    {"kestrava-stage-connect", "network-transmit-receive-symbolic"},
    {"kestrava-stage-fetch", "folder-download-symbolic"},
    {"kestrava-stage-parse", "text-x-generic-symbolic"},
    {"kestrava-stage-script", "system-run-symbolic"},
    {"kestrava-stage-render", "image-x-generic-symbolic"},
    {"kestrava-stage-done", "emblem-ok-symbolic"},
    {"kestrava", "web-browser-symbolic"},
    {"tab-new", "tab-new-symbolic"},
    {"window-close", "window-close-symbolic"},
};

// Returns a new reference that the caller releases. GTK tries the names in order, so the browser's
// own icon wins over the standard one; a name without a row is looked up as it is.
GIcon *kx_icon(const char *name) {
  for (const auto &row : kIconFallbacks)
    if (strcmp(row[0], name) == 0) {
      // The count 2 is passed along, so the array needs no NULL at its end.
      const char *names[] = {row[0], row[1]};
      return g_themed_icon_new_from_names((char **)names, 2);
    }
  return g_themed_icon_new(name);
}

// The image takes its own reference to the icon, so the one from kx_icon is released here.
GtkWidget *kx_icon_image(const char *name) {
  GIcon *icon = kx_icon(name);
  GtkWidget *image = gtk_image_new_from_gicon(icon);
  g_object_unref(icon);
  return image;
}

// GTK adds the image-button class itself when a button is given an icon name. Here the image is
// set as a plain child, so the class is added by hand to get the same theme padding.
GtkWidget *kx_icon_button(const char *name) {
  GtkWidget *button = gtk_button_new();
  gtk_button_set_child(GTK_BUTTON(button), kx_icon_image(name));
  gtk_widget_add_css_class(button, "image-button");
  return button;
}

// ---------------------------------------------------------------------------
// Toolbar
// ---------------------------------------------------------------------------

static GtkWidget *tool_button(kx_window *tab, const char *icon, const char *tooltip,
                              GCallback handler) {
  GtkWidget *button = kx_icon_button(icon);
  gtk_widget_set_tooltip_text(button, tooltip);
  // A NULL handler leaves the click unconnected, for a button that works through an action name
  // instead.
  if (handler) g_signal_connect(button, "clicked", handler, tab);
  return button;
}

// One icon of the stage indicator's inner stack.
static void add_stage_icon(GtkWidget *stack, const char *icon, const char *page) {
  // The page name is the key kx_window_set_stage later uses to pick the icon, so it must be
  // spelled as in kStages.
  GtkWidget *image = kx_icon_image(icon);
  gtk_image_set_pixel_size(GTK_IMAGE(image), 18);
  gtk_stack_add_named(GTK_STACK(stack), image, page);
}

// Fills the tab's toolbar fields first and puts the widgets into the bar at the end. Until
// stage_stack and logo_image are set, kx_window_set_stage and kx_window_update_logo_loading return
// without doing anything.
void kx_window_build_toolbar(kx_window *tab, GtkWidget *toolbar, const char *home_url) {
  tab->back_button = tool_button(tab, "kestrava-back", "Back", G_CALLBACK(on_back_clicked));
  tab->forward_button =
      tool_button(tab, "kestrava-forward", "Forward", G_CALLBACK(on_forward_clicked));
  // The tooltip setter copies the text, so it can be freed after the button is made. A NULL
  // home_url gives "Home ()".
  char *home_tip = g_strdup_printf("Home (%s)", home_url ? home_url : "");
  tab->home_button = tool_button(tab, "kestrava-home", home_tip, G_CALLBACK(on_home_clicked));
  g_free(home_tip);
  tab->reload_button = tool_button(tab, "kestrava-reload", "Reload", G_CALLBACK(on_reload_clicked));
  tab->about_button =
      tool_button(tab, "kestrava-about", "About Kestrava", G_CALLBACK(on_about_clicked));
  tab->console_button = tool_button(tab, "kestrava-console", "JavaScript console (Ctrl+Shift+J)", NULL);
  // GTK looks the action up in the window that holds the button and makes the button insensitive
  // while the action is missing or disabled, which is why no click handler is given.
  gtk_actionable_set_action_name(GTK_ACTIONABLE(tab->console_button), "win.open-console");
  tab->bookmarks_button = tool_button(tab, "kestrava-bookmarks", "Show bookmarks",
                                     G_CALLBACK(on_bookmarks_clicked));
  tab->settings_button =
      tool_button(tab, "kestrava-settings", "Settings", G_CALLBACK(on_settings_clicked));
  tab->go_button = tool_button(tab, "kestrava-go", "Load the URL in the address bar",
                               G_CALLBACK(on_go_clicked));
  tab->stop_button = tool_button(tab, "kestrava-stop", "Stop loading", G_CALLBACK(on_stop_clicked));
  // A new tab has no history to move through and no load to stop, so these three start
  // insensitive.
  gtk_widget_set_sensitive(tab->back_button, FALSE);
  gtk_widget_set_sensitive(tab->forward_button, FALSE);
  gtk_widget_set_sensitive(tab->stop_button, FALSE);

  tab->url_entry = gtk_entry_new();
  GtkEntry *entry = GTK_ENTRY(tab->url_entry);
  gtk_entry_set_placeholder_text(entry, "Enter URL or search term");
  gtk_entry_set_input_purpose(entry, GTK_INPUT_PURPOSE_URL);
  gtk_entry_set_input_hints(entry, (GtkInputHints)(GTK_INPUT_HINT_NO_SPELLCHECK |
                                                   GTK_INPUT_HINT_NO_EMOJI));
  // The argument list is made of property and value pairs and must end with -1.
  gtk_accessible_update_property(GTK_ACCESSIBLE(entry), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 "Address bar", GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                 "URL or search term; press Enter to load.", -1);
  gtk_widget_set_hexpand(tab->url_entry, TRUE);
  gtk_widget_set_halign(tab->url_entry, GTK_ALIGN_FILL);
  // 200 px is the least width and -1 leaves the height to the theme; hexpand gives the entry the
  // spare width of the bar.
  gtk_widget_set_size_request(tab->url_entry, 200, -1);
  g_signal_connect(entry, "activate", G_CALLBACK(on_entry_activate), tab);
  GtkEventController *keys = gtk_event_controller_key_new();
  // In the capture phase the handler sees a key before the text widget inside the entry does. In
  // the default bubble phase, keys the text widget consumes would not reach it.
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_url_entry_key_pressed), tab);
  gtk_widget_add_controller(tab->url_entry, keys);

  // Two stacks are nested: the outer one switches between "idle" (an empty label) and "busy", and
  // the inner one inside "busy" picks the icon of the current stage beside the spinner.
  tab->stage_stack = gtk_stack_new();
  gtk_stack_set_transition_type(GTK_STACK(tab->stage_stack), GTK_STACK_TRANSITION_TYPE_CROSSFADE);
  gtk_stack_set_transition_duration(GTK_STACK(tab->stage_stack), 150);
  gtk_stack_add_named(GTK_STACK(tab->stage_stack), gtk_label_new(""), "idle");
  GtkWidget *busy = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  tab->spinner = gtk_spinner_new();
  tab->stage_icons = gtk_stack_new();
  gtk_stack_set_transition_type(GTK_STACK(tab->stage_icons), GTK_STACK_TRANSITION_TYPE_CROSSFADE);
  gtk_stack_set_transition_duration(GTK_STACK(tab->stage_icons), 180);
  // The inner stack has six pages for the eight rows of kStages: the idle row has no page and two
  // rows share "rendering".
  add_stage_icon(tab->stage_icons, "kestrava-stage-connect", "connecting");
  add_stage_icon(tab->stage_icons, "kestrava-stage-fetch", "fetching");
  add_stage_icon(tab->stage_icons, "kestrava-stage-parse", "parsing");
  add_stage_icon(tab->stage_icons, "kestrava-stage-script", "scripting");
  add_stage_icon(tab->stage_icons, "kestrava-stage-render", "rendering");
  add_stage_icon(tab->stage_icons, "kestrava-stage-done", "done");
  // A stack shows its first child by default, here "connecting". This selects the page that
  // kx_stage_icon_page also falls back to; the child must be added before it can be selected by
  // name.
  gtk_stack_set_visible_child_name(GTK_STACK(tab->stage_icons), "fetching");
  gtk_box_append(GTK_BOX(busy), tab->spinner);
  gtk_box_append(GTK_BOX(busy), tab->stage_icons);
  gtk_stack_add_named(GTK_STACK(tab->stage_stack), busy, "busy");
  gtk_stack_set_visible_child_name(GTK_STACK(tab->stage_stack), "idle");
  gtk_widget_set_tooltip_text(tab->stage_stack, "Idle");
  // Set directly, since the widgets have just been put in their idle state by hand; the field and
  // the visible page must agree.
  tab->stage = KX_STAGE_IDLE;

  // The image is kept in the tab because the animation replaces the picture inside the button; the
  // button itself needs no field.
  tab->logo_image = kx_icon_image("kestrava");
  gtk_image_set_pixel_size(GTK_IMAGE(tab->logo_image), 26);
  GtkWidget *logo_button = gtk_button_new();
  gtk_button_set_has_frame(GTK_BUTTON(logo_button), FALSE);
  gtk_button_set_child(GTK_BUTTON(logo_button), tab->logo_image);
  gtk_widget_set_margin_start(logo_button, 4);
  gtk_widget_set_margin_end(logo_button, 2);
  gtk_widget_set_tooltip_text(logo_button, "Kestrava (https://kestrava.org)");
  g_signal_connect(logo_button, "clicked", G_CALLBACK(on_logo_clicked), tab);

  // This list, not the order of creation, decides the order from left to right. A new toolbar
  // widget must be added here or it gets no parent and is not shown.
  GtkWidget *order[] = {tab->back_button, tab->forward_button, tab->reload_button,
                        tab->stop_button, tab->home_button,    tab->url_entry,
                        tab->go_button,   tab->stage_stack,    tab->bookmarks_button,
                        tab->console_button, tab->settings_button, tab->about_button,
                        logo_button};
  for (GtkWidget *w : order) gtk_box_append(GTK_BOX(toolbar), w);
}

// ---------------------------------------------------------------------------
// Find bar
// ---------------------------------------------------------------------------

void kx_window_build_search_bar(kx_window *tab, GtkWidget *page_box) {
  // A revealer starts with its child hidden, so the find bar takes no visible room until something
  // reveals it.
  tab->find_revealer = gtk_revealer_new();
  gtk_revealer_set_transition_type(GTK_REVEALER(tab->find_revealer),
                                   GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_widget_set_margin_start(box, 4);
  gtk_widget_set_margin_end(box, 4);
  gtk_widget_set_margin_top(box, 4);
  gtk_widget_set_margin_bottom(box, 4);
  gtk_box_append(GTK_BOX(box), gtk_label_new("Find:"));
  tab->find_entry = gtk_search_entry_new();
  gtk_widget_set_hexpand(tab->find_entry, TRUE);
  gtk_box_append(GTK_BOX(box), tab->find_entry);
  tab->match_case_toggle = gtk_toggle_button_new_with_label("Aa");
  gtk_widget_set_tooltip_text(tab->match_case_toggle, "Match case");
  gtk_widget_add_css_class(tab->match_case_toggle, "flat");
  gtk_box_append(GTK_BOX(box), tab->match_case_toggle);
  tab->match_label = gtk_label_new("");
  gtk_widget_add_css_class(tab->match_label, "dim-label");
  gtk_widget_set_margin_start(tab->match_label, 8);
  // The label starts empty and later holds just a result, so assistive tools are given a name that
  // says what it is about.
  gtk_accessible_update_property(GTK_ACCESSIBLE(tab->match_label), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 "Search matches", -1);
  gtk_box_append(GTK_BOX(box), tab->match_label);
  gtk_revealer_set_child(GTK_REVEALER(tab->find_revealer), box);
  gtk_box_append(GTK_BOX(page_box), tab->find_revealer);
  // Runs last, when the entry, the toggle, the label and the revealer are all stored in the tab
  // for the find code to use.
  kx_window_find_connect(tab);
}

// ---------------------------------------------------------------------------
// Content area
// ---------------------------------------------------------------------------

static void kx_window_log_renderer(GtkWidget *widget, gpointer data) {
  (void)data;
  // The renderer belongs to the native surface holding the widget and exists once the widget is
  // realized, so this is connected to "realize". Called earlier, it could log just "(none)".
  GtkNative *native = gtk_widget_get_native(widget);
  GskRenderer *renderer = native ? gtk_native_get_renderer(native) : NULL;
  const char *name = renderer ? G_OBJECT_TYPE_NAME(renderer) : "(none)";
  // The variable tells what was requested and the type name what is really in use; the two can
  // differ when GTK falls back. Unset and empty are both logged as "auto".
  const char *env = g_getenv("GSK_RENDERER");
  kx_debug_log_emit(KX_DLOG_RENDER, "gsk", "active renderer %s (GSK_RENDERER=%s)", name,
                    env && *env ? env : "auto");
}

// Builds the two pages of the content stack, "text" for the source and "render" for the drawn
// page, and stores the widgets and the vertical adjustment that layout and image loading read.
void kx_window_build_content(kx_window *tab, GtkWidget *page_box) {
  tab->content_stack = gtk_stack_new();
  gtk_widget_set_hexpand(tab->content_stack, TRUE);
  gtk_widget_set_vexpand(tab->content_stack, TRUE);

  GtkWidget *text_scroller = gtk_scrolled_window_new();
  tab->source_view = gtk_text_view_new();
  GtkTextView *view = GTK_TEXT_VIEW(tab->source_view);
  gtk_text_view_set_editable(view, FALSE);
  gtk_text_view_set_cursor_visible(view, FALSE);
  gtk_text_view_set_monospace(view, TRUE);
  // Lines break between words, and inside a word that is wider than the view, so a long unbroken
  // line of source does not force sideways scrolling.
  gtk_text_view_set_wrap_mode(view, GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_left_margin(view, 8);
  gtk_text_view_set_right_margin(view, 8);
  gtk_text_view_set_top_margin(view, 8);
  gtk_text_view_set_bottom_margin(view, 8);
  gtk_accessible_update_property(GTK_ACCESSIBLE(view), GTK_ACCESSIBLE_PROPERTY_LABEL, "Page source",
                                 GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                 "Raw text or HTML source of the loaded document.", -1);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(text_scroller), tab->source_view);
  gtk_stack_add_named(GTK_STACK(tab->content_stack), text_scroller, "text");

  // The page view is as large as the view and scrolls itself through the
  // scrolled window's adjustments; the caret layer lies over it.
  GtkWidget *render_scroller = gtk_scrolled_window_new();
  // Stored in the tab before the attach calls below, which receive nothing but the tab.
  tab->drawing_area = kx_page_view_new(tab);
  gtk_widget_set_hexpand(tab->drawing_area, TRUE);
  gtk_widget_set_vexpand(tab->drawing_area, TRUE);
  // A plain widget cannot take the focus by default, and a key controller gets events only while
  // the focus is on its widget or inside it.
  gtk_widget_set_focusable(tab->drawing_area, TRUE);
  gtk_accessible_update_property(
      GTK_ACCESSIBLE(tab->drawing_area), GTK_ACCESSIBLE_PROPERTY_LABEL, "Web page contents",
      GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
      "Rendered web page; use Tab to focus inputs, Ctrl+L to focus the address bar.", -1);
  // The handler ignores its data, so none is passed.
  g_signal_connect(tab->drawing_area, "realize", G_CALLBACK(kx_window_log_renderer), NULL);
  kx_window_attach_pointer_controllers(tab);
  kx_window_attach_key_controller(tab);
  kx_window_attach_context_menu_controllers(tab);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(render_scroller), tab->drawing_area);
  // Borrowed from the scrolled window, with no reference taken. The image code reads its value and
  // page size to decide which boxes are near the view.
  tab->vadjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(render_scroller));
  // The adjustments may outlive the tab record while the window is torn
  // down: the handler finds the tab by its id.
  GtkAdjustment *axes[2] = {
      gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(render_scroller)), tab->vadjustment};
  // Both axes share one handler, despite its name. The id travels inside the pointer value itself,
  // so there is nothing to free and nothing that can dangle.
  for (GtkAdjustment *adj : axes)
    g_signal_connect(adj, "value-changed", G_CALLBACK(kx_window_render_vadjustment_changed),
                     GUINT_TO_POINTER(tab->id));
  // The caret layer is placed over the scroller, not inside it, so it covers the visible area and
  // does not scroll by itself. The overlay as a whole is the "render" page.
  GtkWidget *render_page = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(render_page), render_scroller);
  tab->caret_layer = kx_caret_layer_new(tab);
  gtk_overlay_add_overlay(GTK_OVERLAY(render_page), tab->caret_layer);
  gtk_stack_add_named(GTK_STACK(tab->content_stack), render_page, "render");
  // Selecting by name works only after the page has been added. The tab starts on the source view
  // until other code switches to "render".
  gtk_stack_set_visible_child_name(GTK_STACK(tab->content_stack), "text");
  gtk_box_append(GTK_BOX(page_box), tab->content_stack);
}

// ---------------------------------------------------------------------------
// Load stage indicator
// ---------------------------------------------------------------------------

struct stage_row {
  // The name of a page in the inner icon stack, which add_stage_icon must have added.
  const char *page;
  const char *tooltip;
};

// The stage number is the index, so the rows must stay in the order of the stage constants. Rows 4
// and 6 show the same "rendering" icon with different tooltips. The empty page name in row 0 is
// not used by kx_window_set_stage, which handles idle before it looks up a page.
static const stage_row kStages[8] = {
    {"", "Idle"},
    {"connecting", "Connecting — resolving the host and opening the connection…"},
    {"fetching", "Fetching — downloading the page from the server…"},
    {"parsing", "Parsing — building the document tree (HTML → DOM)…"},
    {"rendering", "Styling — matching CSS rules and resolving the cascade…"},
    {"scripting", "Running scripts — executing the page's JavaScript…"},
    {"rendering", "Rendering — laying out and painting the page…"},
    {"done", "Done — the page finished loading and rendering."},
};

// The bounds match the eight rows of kStages and must change with them; -1 or 8 gives "Idle".
const char *kx_stage_tooltip(int32_t stage) {
  return stage >= 0 && stage <= 7 ? kStages[stage].tooltip : "Idle";
}

// A stage outside the table gets "fetching", a page that exists in the icon stack, so the caller
// can pass the result on unchecked.
const char *kx_stage_icon_page(int32_t stage) {
  return stage >= 0 && stage <= 7 ? kStages[stage].page : "fetching";
}

// The id is zeroed first because kx_window_set_stage removes a pending timer, and here that would
// be the very source whose callback is running.
static gboolean kx_stage_done_revert(gpointer data) {
  kx_window *tab = (kx_window *)data;
  tab->stage_timer = 0;
  kx_window_set_stage(tab, KX_STAGE_IDLE);
  return G_SOURCE_REMOVE;
}

// Shows a stage in the indicator. A pending return to idle is cancelled first: if "done" is set at
// 0 ms and a new load sets "connecting" at 500 ms, nothing resets the indicator at 1100 ms.
void kx_window_set_stage(kx_window *tab, int32_t stage) {
  if (!tab || !tab->stage_stack) return;
  if (tab->stage_timer) g_source_remove(tab->stage_timer);
  tab->stage_timer = 0;
  tab->stage = stage;
  // The icon stack is left as it was, so the last icon stays in place while the busy page fades
  // out.
  if (stage == KX_STAGE_IDLE) {
    gtk_spinner_stop(GTK_SPINNER(tab->spinner));
    gtk_stack_set_visible_child_name(GTK_STACK(tab->stage_stack), "idle");
    gtk_widget_set_tooltip_text(tab->stage_stack, "Idle");
    return;
  }
  // The icon is chosen before the busy page is brought forward, so a fade from idle already leads
  // to the new stage.
  gtk_stack_set_visible_child_name(GTK_STACK(tab->stage_icons), kx_stage_icon_page(stage));
  if (stage == KX_STAGE_DONE)
    gtk_spinner_stop(GTK_SPINNER(tab->spinner));
  else
    gtk_spinner_start(GTK_SPINNER(tab->spinner));
  gtk_stack_set_visible_child_name(GTK_STACK(tab->stage_stack), "busy");
  gtk_widget_set_tooltip_text(tab->stage_stack, kx_stage_tooltip(stage));
  // "Done" stays visible for 1100 ms, with the spinner stopped, and then kx_stage_done_revert goes
  // back to idle.
  if (stage == KX_STAGE_DONE) tab->stage_timer = g_timeout_add(1100, kx_stage_done_revert, tab);
}

// ---------------------------------------------------------------------------
// Animated logo
// ---------------------------------------------------------------------------

int32_t kx_logo_frame_delay(int32_t delay_ms) {
  // Zero or negative delays become 100 ms and those from 1 to 20 become 20, so a frame of 10 ms is
  // shown for 20 and one of 50 for 50. This keeps the timer from firing without a pause.
  if (delay_ms <= 0) return 100;
  if (delay_ms <= 20) return 20;
  return delay_ms;
}

// Freeing the pointer array also drops its texture references, through the free function set in
// kx_logo_frames_from_gif.
void kx_logo_frames_free(kx_logo_frames *frames) {
  if (!frames) return;
  g_ptr_array_free(frames->textures, TRUE);
  g_array_free(frames->delays, TRUE);
  g_free(frames);
}

// A GDK texture over a copy of the frame's premultiplied pixels.
static GdkTexture *gdk_texture_of(kx_texture *texture) {
  int32_t w = kx_texture_get_width(texture), h = kx_texture_get_height(texture);
  if (w < 1 || h < 1) return NULL;
  // Each pixel takes 4 bytes. Widening to size_t before multiplying keeps the product out of
  // 32-bit arithmetic; a frame of 26 by 26 has a stride of 104 and 2704 bytes in all.
  size_t stride = (size_t)w * 4;
  guchar *pixels = (guchar *)g_malloc(stride * (size_t)h);
  if (!kx_texture_download(texture, pixels, stride)) {
    // The buffer has no other owner yet, so a failed download must free it here.
    g_free(pixels);
    return NULL;
  }
  // From here the byte object owns the pixels and the texture holds its own reference to it, so
  // dropping ours below leaves the data alive as long as the texture needs it.
  GBytes *bytes = g_bytes_new_take(pixels, stride * (size_t)h);
  // cairo's ARGB32 in memory order on a little-endian machine.
  GdkTexture *out = gdk_memory_texture_new(w, h, G_BYTE_ORDER == G_LITTLE_ENDIAN
                                                     ? GDK_MEMORY_B8G8R8A8_PREMULTIPLIED
                                                     : GDK_MEMORY_A8R8G8B8_PREMULTIPLIED,
                                           bytes, stride);
  g_bytes_unref(bytes);
  return out;
}

// Returns frames the caller owns and frees with kx_logo_frames_free, or NULL when the data is
// empty, does not decode, or gives fewer than two usable frames, since one picture is no
// animation.
kx_logo_frames *kx_logo_frames_from_gif(const void *bytes, size_t length) {
  if (!bytes || !length) return NULL;
  int32_t w = 0, h = 0;
  GArray *decoded = kx_image_decode_anim(bytes, length, &w, &h);
  if (!decoded) return NULL;
  kx_logo_frames *frames = NULL;
  if (decoded->len >= 2) {
    frames = g_new0(kx_logo_frames, 1);
    frames->textures = g_ptr_array_new_with_free_func(g_object_unref);
    frames->delays = g_array_new(FALSE, FALSE, sizeof(int32_t));
    for (guint i = 0; i < decoded->len; i++) {
      kx_image_anim_frame *f = &g_array_index(decoded, kx_image_anim_frame, i);
      GdkTexture *t = gdk_texture_of(f->texture);
      // A frame that gives no texture is left out of both arrays, so entry i of delays still
      // belongs to entry i of textures. With 5 decoded frames and one failure, both hold 4.
      if (!t) continue;
      g_ptr_array_add(frames->textures, t);
      // g_array_append_val copies from a variable's address, so the value is first put in a local
      // of the array's element type.
      int32_t delay = f->duration_ms;
      g_array_append_val(frames->delays, delay);
    }
    // The count is checked again because frames may have been skipped; kx_logo_anim_tick relies on
    // at least two.
    if (frames->textures->len < 2) g_clear_pointer(&frames, kx_logo_frames_free);
  }
  // The textures were made from copies of the pixels, so the decoded frames can go.
  kx_image_anim_frames_free(decoded);
  return frames;
}

// Reads the file on the first call and keeps the result for the life of the process. Tabs share
// the frames and must not free them; each tab keeps just its own position and timer.
const kx_logo_frames *kx_logo_anim_frames(void) {
  static int loaded = 0;
  static kx_logo_frames *frames = NULL;
  if (loaded) return frames;
  // Set before the search, so a missing or unusable file is remembered as NULL and the disk is not
  // searched again at every load.
  loaded = 1;
  static const char *const paths[] = {
      "share/icons/hicolor/scalable/apps/kestrava.gif",
      "../share/icons/hicolor/scalable/apps/kestrava.gif",
      "../../data/icons/hicolor/scalable/apps/kestrava.gif",
      "data/icons/hicolor/scalable/apps/kestrava.gif",
  };
  const char *self = kx_app_self_exe();
  // The paths are relative to the executable's directory, not the working directory, which is used
  // only when the executable's path is unknown.
  char *dir = self ? g_path_get_dirname(self) : g_strdup(".");
  for (const char *rel : paths) {
    char *path = g_build_filename(dir, rel, NULL);
    gchar *bytes = NULL;
    gsize len = 0;
    int read = g_file_get_contents(path, &bytes, &len, NULL);
    g_free(path);
    if (!read) continue;
    // The first file that can be read ends the search, even when it gives no animation.
    frames = kx_logo_frames_from_gif(bytes, len);
    g_free(bytes);
    break;
  }
  g_free(dir);
  return frames;
}

// Declared ahead because show_logo_frame starts a timer with this callback, which in turn calls
// show_logo_frame.
static gboolean kx_logo_anim_tick(gpointer data);

// Shows the frame at logo_frame, which must be a valid index, and starts a one-shot timer for the
// next, as each frame has its own delay. No logo timer may be pending on entry, because its id
// would be overwritten and it could no longer be stopped.
static void show_logo_frame(kx_window *tab, const kx_logo_frames *frames) {
  GdkTexture *texture = (GdkTexture *)g_ptr_array_index(frames->textures, tab->logo_frame);
  gtk_image_set_from_paintable(GTK_IMAGE(tab->logo_image), GDK_PAINTABLE(texture));
  gtk_image_set_pixel_size(GTK_IMAGE(tab->logo_image), 26);
  int32_t delay = g_array_index(frames->delays, int32_t, tab->logo_frame);
  tab->logo_timer = g_timeout_add((guint)kx_logo_frame_delay(delay), kx_logo_anim_tick, tab);
}

static gboolean kx_logo_anim_tick(gpointer data) {
  kx_window *tab = (kx_window *)data;
  // This source ends when the function returns, so its id is cleared before show_logo_frame stores
  // that of the next one.
  tab->logo_timer = 0;
  const kx_logo_frames *frames = kx_logo_anim_frames();
  if (!frames || !tab->logo_image) return G_SOURCE_REMOVE;
  // Wraps to the start: with 3 frames the index runs 0, 1, 2, 0. The frame set has at least two
  // entries, so the divisor is not zero.
  tab->logo_frame = (tab->logo_frame + 1) % (int32_t)frames->textures->len;
  show_logo_frame(tab, frames);
  return G_SOURCE_REMOVE;
}

// Starts the animation when loading is nonzero, otherwise stops it and restores the still icon.
// When there are no frames, a loading tab takes the second path too and keeps the still icon.
void kx_window_update_logo_loading(kx_window *tab, int loading) {
  if (!tab || !tab->logo_image) return;
  const kx_logo_frames *frames = loading ? kx_logo_anim_frames() : NULL;
  if (loading && frames) {
    // A pending timer means the animation is running, so repeated calls during one load neither
    // restart it nor start a second chain of timers.
    if (tab->logo_timer) return;
    tab->logo_frame = 0;
    show_logo_frame(tab, frames);
    return;
  }
  // The timer must be removed before the icon is restored, or its next tick would put an animation
  // frame back and keep going.
  if (tab->logo_timer) g_source_remove(tab->logo_timer);
  tab->logo_timer = 0;
  tab->logo_frame = 0;
  GIcon *icon = kx_icon("kestrava");
  gtk_image_set_from_gicon(GTK_IMAGE(tab->logo_image), icon);
  g_object_unref(icon);
  gtk_image_set_pixel_size(GTK_IMAGE(tab->logo_image), 26);
}
