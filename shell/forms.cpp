// Form controls of a page in a tab: the option list that stands in for an
// open select, the file chooser of a file input, and the reset and the
// submission of a form (GET, POST and dialog). Validation, the form data
// set and its two encodings are the document core's; this file decides when
// they run, fires the page's events and starts the navigation.
//
// Page events may pump the main loop (a long script lets it run), so after
// each one the tab is found again by its id and the nodes kept across it
// are held: a node freed meanwhile reads as NULL and ends the operation.
#include <string.h>

#include "shell/shell_internal.h"

// ---------------------------------------------------------------------------
// Watched nodes
// ---------------------------------------------------------------------------

static GHashTable *g_watched;  // set of watched kx_node *
static GPtrArray *g_slots;     // kx_node ** of held pointers

static void clear_if(kx_node **slot, kx_node *node) {
  if (*slot == node) *slot = NULL;
}

// Free hook: a watched node leaves the set and every pointer kept to it
// (the tabs' drag fields, held slots) becomes NULL. Tabs are reached through
// the id table, which holds only live tabs.
static void on_node_freed(kx_node *node, void *data) {
  (void)data;
  if (!g_watched || !g_hash_table_remove(g_watched, node)) return;
  if (g_shell.id_table) {
    GHashTableIter iter;
    gpointer value;
    g_hash_table_iter_init(&iter, g_shell.id_table);
    while (g_hash_table_iter_next(&iter, NULL, &value)) {
      kx_window *tab = (kx_window *)value;
      clear_if(&tab->drag_source, node);
      clear_if(&tab->drag_target, node);
    }
  }
  for (guint i = 0; i < g_slots->len; i++) clear_if((kx_node **)g_slots->pdata[i], node);
}

static void watch_init(void) {
  if (g_watched) return;
  g_watched = g_hash_table_new(NULL, NULL);
  g_slots = g_ptr_array_new();
  kx_node_free_hook_add(on_node_freed, NULL);
}

void kx_shell_watch_node(kx_node *node) {
  if (!node) return;
  watch_init();
  g_hash_table_add(g_watched, node);
}

void kx_shell_hold(kx_node **slot) {
  if (!slot) return;
  watch_init();
  kx_shell_watch_node(*slot);
  g_ptr_array_add(g_slots, slot);
}

void kx_shell_release(kx_node **slot) {
  if (slot && g_slots) g_ptr_array_remove_fast(g_slots, slot);
}

int kx_node_reachable_depth(kx_node *root, kx_node *node, int depth) {
  if (!root || !node || depth >= 512) return 0;
  if (root == node) return 1;
  for (kx_node *child = root->first_child; child; child = child->next_sibling)
    if (kx_node_reachable_depth(child, node, depth + 1)) return 1;
  return 0;
}

int kx_window_holds_node(kx_window *tab, kx_node *node) {
  return tab && tab->document && kx_node_reachable_depth(tab->document, node, 0);
}

// The user changed the page: saving serialises the document from now on,
// and a relayout is scheduled.
static void user_changed_page(kx_window *tab) {
  tab->script_modified = 1;
  kx_window_dom_changed(tab);
}

static void relayout_if_mutated(kx_window *tab) {
  if (tab && tab->js && kx_js_consume_mutated(tab->js)) {
    tab->script_modified = 1;
    kx_window_dom_changed(tab);
  }
}

// Fires a plain event; returns the tab found again afterwards (NULL when it
// closed meanwhile) and stores the cancelled flag.
static kx_window *fire(kx_window *tab, kx_node *node, const char *type, int *prevented) {
  if (prevented) *prevented = 0;
  if (!tab->js || !node) return tab;
  uint32_t id = tab->id;
  kx_js_dispatch_event(tab->js, node, type, prevented);
  tab = kx_window_for_id(id);
  relayout_if_mutated(tab);
  return tab;
}

static int is_element(const kx_node *node) { return node && node->kind == KX_NODE_ELEMENT; }

static const char *attr(const kx_node *node, const char *name) {
  return is_element(node) ? kx_element_get_attr(node, name) : NULL;
}

static const char *non_empty(const char *text) { return text && *text ? text : NULL; }

// ---------------------------------------------------------------------------
// Option list of a select
// ---------------------------------------------------------------------------

void kx_select_pick_free(kx_select_pick_record *record) {
  if (!record) return;
  kx_shell_release(&record->select);
  kx_shell_release(&record->option);
  g_free(record);
}

static void pick_closure_free(gpointer record, GClosure *closure) {
  (void)closure;
  kx_select_pick_free((kx_select_pick_record *)record);
}

// Every option below `node`, at any depth.
static void set_options_unselected(kx_node *node, int depth) {
  for (kx_node *child = node->first_child; child && depth < 512; child = child->next_sibling) {
    if (kx_node_is_element_named(child, "option")) kx_option_set_selected(child, 0);
    set_options_unselected(child, depth + 1);
  }
}

void kx_select_pick(GtkButton *button, gpointer data) {
  (void)button;
  kx_select_pick_record *pick = (kx_select_pick_record *)data;
  // The record goes with the button, which a closing tab may destroy while
  // the page's handlers run: keep what is needed apart from it.
  GtkWidget *popover = (GtkWidget *)g_object_ref(pick->popover);
  kx_window *tab = kx_window_for_id(pick->tab_id);
  kx_node *select = pick->select;
  kx_node *option = pick->option;
  if (tab && kx_window_holds_node(tab, select) && kx_window_holds_node(tab, option)) {
    // The pick is the select's current state, not its default: a form
    // reset brings back the options marked selected in the markup.
    set_options_unselected(select, 0);
    kx_option_set_selected(option, 1);
    user_changed_page(tab);
    kx_shell_hold(&select);
    tab = fire(tab, select, "input", NULL);
    if (tab && select) fire(tab, select, "change", NULL);
    kx_shell_release(&select);
  }
  gtk_popover_popdown(GTK_POPOVER(popover));
  g_object_unref(popover);
}

// Options of the list in breadth-first order; an option's own children are
// not visited, so grouped options follow the direct ones.
static void collect_options(kx_node *select, GPtrArray *out) {
  GQueue queue = G_QUEUE_INIT;
  for (kx_node *child = select->first_child; child; child = child->next_sibling)
    g_queue_push_tail(&queue, child);
  while (!g_queue_is_empty(&queue)) {
    kx_node *node = (kx_node *)g_queue_pop_head(&queue);
    if (kx_node_is_element_named(node, "option")) {
      g_ptr_array_add(out, node);
      continue;
    }
    for (kx_node *child = node->first_child; child; child = child->next_sibling)
      g_queue_push_tail(&queue, child);
  }
}

static void on_popover_closed(GtkPopover *popover, gpointer data) {
  (void)data;
  gtk_widget_unparent(GTK_WIDGET(popover));
}

GtkWidget *kx_window_open_select_popover(kx_window *tab, kx_node *select, double x, double y) {
  if (!tab || !tab->drawing_area || !is_element(select)) return NULL;
  GtkWidget *popover = gtk_popover_new();
  gtk_popover_set_has_arrow(GTK_POPOVER(popover), FALSE);
  gtk_widget_set_parent(popover, tab->drawing_area);
  // The page view shows the page from its scroll offset.
  double sx = 0, sy = 0;
  kx_window_scroll_offsets(tab, &sx, &sy);
  GdkRectangle point = {(int)(x - sx), (int)(y - sy), 1, 1};
  gtk_popover_set_pointing_to(GTK_POPOVER(popover), &point);
  GtkWidget *scroller = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_widget_set_size_request(scroller, 240, 320);
  GtkWidget *list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), list);
  gtk_popover_set_child(GTK_POPOVER(popover), scroller);
  GPtrArray *options = g_ptr_array_new();
  collect_options(select, options);
  for (guint i = 0; i < options->len; i++) {
    kx_node *option = (kx_node *)options->pdata[i];
    char *text = kx_node_collect_text(option);
    GtkWidget *button = gtk_button_new_with_label(text ? text : "");
    g_free(text);
    gtk_button_set_has_frame(GTK_BUTTON(button), FALSE);
    GtkWidget *label = gtk_button_get_child(GTK_BUTTON(button));
    if (GTK_IS_LABEL(label)) gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_set_halign(button, GTK_ALIGN_START);
    kx_select_pick_record *pick = g_new0(kx_select_pick_record, 1);
    pick->tab_id = tab->id;
    pick->select = select;
    pick->option = option;
    pick->popover = popover;
    kx_shell_hold(&pick->select);
    kx_shell_hold(&pick->option);
    g_signal_connect_data(button, "clicked", G_CALLBACK(kx_select_pick), pick, pick_closure_free,
                          (GConnectFlags)0);
    gtk_box_append(GTK_BOX(list), button);
  }
  g_ptr_array_free(options, TRUE);
  g_signal_connect(popover, "closed", G_CALLBACK(on_popover_closed), NULL);
  gtk_popover_popup(GTK_POPOVER(popover));
  return popover;
}

// ---------------------------------------------------------------------------
// File chooser
// ---------------------------------------------------------------------------

static kx_file_chooser_show_fn g_show_chooser;

void kx_file_chooser_set_show(kx_file_chooser_show_fn show) { g_show_chooser = show; }

GtkFileFilter *kx_file_filter_for_accept(const char *accept) {
  if (!accept || !*accept) return NULL;
  GtkFileFilter *filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, accept);
  int rules = 0;
  char **items = g_strsplit(accept, ",", -1);
  for (char **item = items; *item; item++) {
    char *text = g_strstrip(*item);
    if (text[0] == '.') {
      char *pattern = g_strconcat("*", text, NULL);
      gtk_file_filter_add_pattern(filter, pattern);
      g_free(pattern);
      rules++;
    } else if (strchr(text, '/')) {
      gtk_file_filter_add_mime_type(filter, text);
      rules++;
    }
  }
  g_strfreev(items);
  // A filter without a rule would hide every file: offer all of them.
  if (!rules) g_clear_object(&filter);
  return filter;
}

void kx_on_file_chooser_response(GtkNativeDialog *dialog, int response, gpointer record) {
  GFile *file = NULL;
  if (response == GTK_RESPONSE_ACCEPT) file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
  kx_file_chooser_finish((kx_file_chooser_record *)record, file);
  g_clear_object(&file);
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
}

static void show_system_chooser(GtkWindow *parent, const char *title, GtkFileFilter *filter,
                                kx_file_chooser_record *record) {
  GtkFileChooserNative *dialog =
      gtk_file_chooser_native_new(title, parent, GTK_FILE_CHOOSER_ACTION_OPEN, NULL, NULL);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  if (filter) gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  g_signal_connect(dialog, "response", G_CALLBACK(kx_on_file_chooser_response), record);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void kx_window_open_file_chooser(kx_window *tab, kx_node *input) {
  if (!tab || !kx_node_is_element_named(input, "input")) return;
  const char *type = attr(input, "type");
  if (!type || g_ascii_strcasecmp(type, "file") != 0) return;
  GtkFileFilter *filter = kx_file_filter_for_accept(attr(input, "accept"));
  kx_file_chooser_record *record = g_new0(kx_file_chooser_record, 1);
  record->tab_id = tab->id;
  record->input = input;
  kx_shell_hold(&record->input);
  kx_file_chooser_show_fn show = g_show_chooser ? g_show_chooser : show_system_chooser;
  show(tab->shell ? GTK_WINDOW(tab->shell) : NULL, "Choose file to upload", filter, record);
  if (filter) g_object_unref(filter);
}

void kx_file_chooser_finish(kx_file_chooser_record *record, GFile *file) {
  if (!record) return;
  kx_shell_release(&record->input);
  kx_window *tab = kx_window_for_id(record->tab_id);
  kx_node *input = record->input;
  g_free(record);
  if (!tab || !kx_window_holds_node(tab, input)) return;
  char *path = file ? g_file_get_path(file) : NULL;
  // The path stays with the engine (kx_form_file_choose): neither markup
  // nor scripts can name a file to upload, and pages see the name only.
  int chosen = path && kx_form_file_choose(input, path);
  g_free(path);
  if (!chosen) return;
  kx_shell_hold(&input);
  tab = fire(tab, input, "input", NULL);
  if (tab && input) tab = fire(tab, input, "change", NULL);
  if (tab) user_changed_page(tab);
  kx_shell_release(&input);
}

// ---------------------------------------------------------------------------
// Reset and submission
// ---------------------------------------------------------------------------

// What a reset or submission keeps across the page's events.
struct form_hold {
  uint32_t tab_id;
  kx_node *root, *form, *submitter;
};

static void hold_begin(form_hold *hold, kx_window *tab, kx_node *root, kx_node *form,
                       kx_node *submitter) {
  hold->tab_id = tab->id;
  hold->root = root;
  hold->form = form;
  hold->submitter = submitter;
  kx_shell_hold(&hold->root);
  kx_shell_hold(&hold->form);
  kx_shell_hold(&hold->submitter);
}

static void hold_end(form_hold *hold) {
  kx_shell_release(&hold->root);
  kx_shell_release(&hold->form);
  kx_shell_release(&hold->submitter);
}

// The tab again after an event, or NULL when the tab is gone, a held node
// was freed or the form has left the tree it belongs to: a form taken out
// of the page by its own "submit" or "reset" listener does nothing more.
// The submitter is needed only by a submission.
static kx_window *hold_tab(form_hold *hold, int need_submitter) {
  kx_window *tab = kx_window_for_id(hold->tab_id);
  if (!tab || !hold->root || !hold->form || (need_submitter && !hold->submitter)) return NULL;
  return kx_node_reachable_depth(hold->root, hold->form, 0) ? tab : NULL;
}

static void reset_form(kx_window *tab, kx_node *node, kx_node *root) {
  kx_node *form = kx_form_owner(node, root);
  if (!form) return;
  form_hold hold;
  hold_begin(&hold, tab, root, form, node);
  int prevented = 0;
  tab = fire(tab, form, "reset", &prevented);
  tab = hold_tab(&hold, 0);
  if (tab && !prevented) {
    kx_form_reset_owned_controls(hold.form, hold.root, hold.root);
    user_changed_page(tab);
  }
  hold_end(&hold);
}

// The nearest dialog element among the form and its ancestors.
static kx_node *enclosing_dialog(kx_node *form) {
  for (kx_node *node = form; node; node = node->parent)
    if (kx_node_is_element_named(node, "dialog")) return node;
  return NULL;
}

// Stops at the first invalid control: a text input takes the focus and the
// control gets "invalid". 1 when the submission may go on.
static int validate(form_hold *hold) {
  kx_window *tab = hold_tab(hold, 1);
  if (!tab) return 0;
  if (attr(hold->form, "novalidate") || attr(hold->submitter, "formnovalidate")) return 1;
  kx_node *invalid = kx_form_first_invalid(hold->form, hold->root, hold->root);
  if (!invalid) return 1;
  kx_shell_hold(&invalid);
  if (kx_node_is_text_input(invalid)) {
    kx_window_set_focused_input(tab, invalid);
    tab = kx_window_for_id(hold->tab_id);
    if (tab && tab->drawing_area) gtk_widget_grab_focus(tab->drawing_area);
  }
  if (tab && invalid) fire(tab, invalid, "invalid", NULL);
  kx_shell_release(&invalid);
  return 0;
}

// Closes the form's dialog with the submit button's value.
static void submit_dialog(kx_window *tab, form_hold *hold, int text_submitter) {
  kx_node *dialog = enclosing_dialog(hold->form);
  if (!dialog || !tab->js) return;
  const char *value = !text_submitter && kx_form_is_submit_trigger(hold->submitter)
                          ? attr(hold->submitter, "value")
                          : NULL;
  uint32_t id = tab->id;
  kx_js_dialog_close(tab->js, dialog, value);
  relayout_if_mutated(kx_window_for_id(id));
}

// A POST is started here rather than through the load operation, which
// knows only GETs. The initiator is the document that submits (the page,
// or a frame's document of another origin), copied before the action URL
// is pushed onto the history: it names the Origin and the Referer the
// server sees.
static void submit_post(kx_window *tab, const char *url, GString *body, const char *type,
                        const char *from) {
  char *initiator = g_strdup(from);
  if (tab->load_cancellable) g_cancellable_cancel(tab->load_cancellable);
  g_clear_object(&tab->load_cancellable);
  kx_window_history_push(tab, url);
  if (tab->url_entry) {
    char *display = kx_url_to_display(url);
    gtk_editable_set_text(GTK_EDITABLE(tab->url_entry), display ? display : url);
    g_free(display);
  }
  tab->load_cancellable = g_cancellable_new();
  kx_window_set_busy(tab, 1);
  kx_window_update_nav_state(tab);
  tab->nav_serial++;
  kx_load_token *token = g_new0(kx_load_token, 1);
  token->tab_id = tab->id;
  token->nav_serial = tab->nav_serial;
  // The answer is the tab's next document: a navigation of the page's,
  // each hop with its own site's cookies (none to another site's POST).
  kx_request request = {};
  request.initiator = initiator;
  request.mode = KX_REQUEST_NAVIGATE;
  request.method = "POST";
  request.body = body->str;
  request.body_length = body->len;
  request.content_type = type;
  kx_net_request_async(url, &request, NULL, tab->load_cancellable, kx_on_fetch_done, token);
  g_free(initiator);
}

// Steps after the "submit" event: method, body, action and the navigation.
static void submit_navigate(kx_window *tab, form_hold *hold) {
  kx_node *form = hold->form, *submitter = hold->submitter, *root = hold->root;
  int text = kx_node_is_text_input(submitter);
  const char *method = text ? NULL : non_empty(attr(submitter, "formmethod"));
  if (!method) method = attr(form, "method");
  if (method && g_ascii_strcasecmp(method, "dialog") == 0) {
    submit_dialog(tab, hold, text);
    return;
  }
  int post = method && g_ascii_strcasecmp(method, "post") == 0;
  const char *enctype = text ? NULL : non_empty(attr(submitter, "formenctype"));
  if (!enctype) enctype = attr(form, "enctype");
  GString *body = g_string_new(NULL);
  char *type = NULL;
  if (post && (kx_form_has_file_upload(form, root, root) ||
               (enctype && g_ascii_strcasecmp(enctype, "multipart/form-data") == 0))) {
    char *boundary = kx_multipart_boundary();
    kx_form_collect_multipart(form, root, root, body, boundary, submitter);
    g_string_append_printf(body, "--%s--\r\n", boundary);
    type = g_strdup_printf("multipart/form-data; boundary=%s", boundary);
    g_free(boundary);
  } else {
    int first = 1;
    kx_form_collect_inputs(form, root, root, body, &first, submitter);
    type = g_strdup("application/x-www-form-urlencoded");
  }
  const char *action = text ? NULL : non_empty(attr(submitter, "formaction"));
  if (!action) action = non_empty(attr(form, "action"));
  // A form of a frame's document of another origin is that document's: its
  // action resolves against the frame's URL, which is also its initiator.
  const char *frame_url = kx_frame_root_url(kx_node_frame_root_of(form));
  const char *document_url = frame_url ? frame_url : kx_window_current_url(tab);
  char *url = !action      ? g_strdup(document_url)
              : frame_url ? kx_url_resolve(frame_url, action)
                          : kx_resolve_url(tab, action);
  if (url && frame_url && !kx_url_is_http_or_https(url)) g_clear_pointer(&url, g_free);
  if (url && post) {
    submit_post(tab, url, body, type, document_url);
  } else if (url) {
    GString *target = g_string_new(url);
    if (body->len) {
      g_string_truncate(target, strcspn(target->str, "#"));
      g_string_append_c(target, strchr(target->str, '?') ? '&' : '?');
      g_string_append_len(target, body->str, (gssize)body->len);
    }
    char *initiator = g_strdup(document_url);
    kx_window_load_url_initiated(tab, target->str, KX_LOAD_NAVIGATE, initiator);
    g_free(initiator);
    g_string_free(target, TRUE);
  }
  g_free(url);
  g_free(type);
  g_string_free(body, TRUE);
}

static void submit_form(kx_window *tab, kx_node *form, kx_node *submitter, kx_node *root) {
  form_hold hold;
  hold_begin(&hold, tab, root, form, submitter);
  if (validate(&hold)) {
    int prevented = 0;
    if (tab->js) {
      kx_js_dispatch_submit_event(tab->js, form, submitter, &prevented);
      relayout_if_mutated(kx_window_for_id(hold.tab_id));
      tab = hold_tab(&hold, 1);
    }
    if (tab && !prevented) submit_navigate(tab, &hold);
  }
  hold_end(&hold);
}

void kx_window_maybe_submit_form(kx_window *tab, kx_node *node) {
  if (!tab || !is_element(node)) return;
  if (kx_element_effectively_disabled(node) || kx_element_effectively_inert(node)) return;
  kx_node *root = tab->document ? tab->document : kx_node_root(node);
  // A control of a frame's document of another origin: its form and its
  // controls are found in that document.
  kx_node *frame = kx_node_frame_root_of(node);
  if (frame) root = frame;
  if (kx_form_is_reset_trigger(node)) {
    reset_form(tab, node, root);
    return;
  }
  int is_form = kx_node_is_element_named(node, "form");
  if (!is_form && !kx_node_is_text_input(node) && !kx_form_is_submit_trigger(node)) return;
  kx_node *form = is_form ? node : kx_form_owner(node, root);
  if (form) submit_form(tab, form, node, root);
}
