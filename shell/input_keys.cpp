// Keyboard, focus and text editing of a tab's page area: the focused text
// input with its caret and selection, the input method and paste, the
// page's focus, input and key events, Tab navigation, Escape for modal
// dialogs, the page's select-all and copy keys, and keyboard scrolling.
//
// The focused input is a borrowed pointer into the tab's document. Scripts
// can remove it and a new page replaces the document, so every entry point
// asks the document whether it still holds the node before reading it.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "shell/shell_internal.h"

namespace {

// Half a blink period: the caret is shown for 530 ms, then hidden for 530 ms.
constexpr guint kCaretBlinkMs = 530;

// The mask tests are compared with 0 so that each helper yields exactly 0 or 1, the form in which
// the modifiers are handed to the script's key event.
int has_shift(GdkModifierType state) { return (state & GDK_SHIFT_MASK) != 0; }
int has_control(GdkModifierType state) { return (state & GDK_CONTROL_MASK) != 0; }
int has_alt(GdkModifierType state) { return (state & GDK_ALT_MASK) != 0; }
int has_meta(GdkModifierType state) { return (state & GDK_META_MASK) != 0; }

// The flag is cleared before anything else, so a caller reads "not prevented" even when the tab
// runs no script or there is no node to fire at.
void fire(kx_window *tab, kx_node *node, const char *type, int *prevented) {
  if (prevented) *prevented = 0;
  if (tab->js && node) kx_js_dispatch_event(tab->js, node, type, prevented);
}

// Decides two things: whether Enter inserts a line break or submits the form, and whether pasted
// line breaks are kept.
int is_multi_line(const kx_node *node) {
  return kx_node_is_element_named(node, "textarea") || kx_node_is_contenteditable_host(node);
}

// Asked again at every edit and not only at focus time, because a script can disable an input or
// make it inert while it holds the focus.
int is_inert_or_disabled(kx_node *node) {
  return kx_element_effectively_disabled(node) || kx_element_effectively_inert(node);
}

// The focused input dropped without events: its document lost it. The
// input method still lets go of it, as at any change of focus.
void forget_focused(kx_window *tab) {
  tab->focused = NULL;
  if (tab->im_context) {
    gtk_im_context_reset(tab->im_context);
    gtk_im_context_focus_out(tab->im_context);
  }
  g_clear_pointer(&tab->value_at_focus, g_free);
  // The id is zeroed along with the removal; removing the same source a second time would make
  // GLib complain.
  if (tab->caret_timer) g_source_remove(tab->caret_timer);
  tab->caret_timer = 0;
  tab->caret_visible = 1;
}

// UTF-8 steps over byte offsets of a value of `length` bytes.
size_t prev_char_start(const char *s, size_t at) {
  // Steps back over continuation bytes (10xxxxxx) to a lead byte. In "aé", bytes 61 C3 A9, from
  // offset 3 it passes A9 at 2 and stops at C3, returning 1; Backspace then removes both bytes of
  // the letter.
  if (at == 0) return 0;
  size_t i = at - 1;
  while (i > 0 && ((unsigned char)s[i] & 0xC0) == 0x80) i--;
  return i;
}

size_t next_char_end(const char *s, size_t length, size_t at) {
  // The mirror of prev_char_start: in "aé" from offset 1 it skips the continuation byte at 2 and
  // returns 3. At or past the end it returns the length, so the caret cannot leave the value.
  if (at >= length) return length;
  size_t i = at + 1;
  while (i < length && ((unsigned char)s[i] & 0xC0) == 0x80) i++;
  return i;
}

size_t utf8_chars(const char *s, size_t length) {
  // Counts the bytes that start a character, so "aé" is 2 characters in 3 bytes.
  size_t n = 0;
  for (size_t i = 0; i < length; i++)
    if (((unsigned char)s[i] & 0xC0) != 0x80) n++;
  return n;
}

// Bytes of the first `chars` characters.
size_t utf8_prefix_bytes(const char *s, size_t length, size_t chars) {
  // Stops at the lead byte of the first character beyond the limit, so no character is cut in
  // half. For "éa" (C3 A9 61) and one character it returns 2; with fewer characters than asked for
  // it returns the whole length.
  size_t i = 0, seen = 0;
  while (i < length) {
    if (((unsigned char)s[i] & 0xC0) != 0x80) {
      if (seen == chars) break;
      seen++;
    }
    i++;
  }
  return i;
}

void redraw(kx_window *tab) {
  if (tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
}

// The caret or the selection inside the input moved: the input is laid out
// with them at the next draw.
void caret_moved(kx_window *tab) {
  tab->dirty = 1;
  redraw(tab);
}

// A text edit is shown at once rather than after the script debounce.
void relayout_at_once(kx_window *tab) {
  // A pending delayed relayout is cancelled first, since the one made here already covers it and
  // it would only lay the page out again.
  if (tab->relayout_timer) g_source_remove(tab->relayout_timer);
  tab->relayout_timer = 0;
  kx_window_js_relayout_now(tab);
}

// Created on first need and then kept for the tab's later inputs. Composed text comes back through
// the "commit" signal, which carries the bare tab pointer, so the tab has to outlive the context's
// signals.
void ensure_im_context(kx_window *tab) {
  if (tab->im_context || !tab->drawing_area) return;
  tab->im_context = gtk_im_multicontext_new();
  gtk_im_context_set_client_widget(tab->im_context, tab->drawing_area);
  g_signal_connect(tab->im_context, "commit", G_CALLBACK(kx_on_im_commit), tab);
}

void clipboard_set(kx_window *tab, const char *text, size_t length) {
  if (!tab->drawing_area) return;
  // The text is often a slice of a longer value and has no terminator at `length`, while the
  // clipboard call expects a terminated string.
  char *copy = g_strndup(text, length);
  gdk_clipboard_set_text(gtk_widget_get_clipboard(tab->drawing_area), copy);
  g_free(copy);
}

}  // namespace

// ---------------------------------------------------------------------------
// Focus
// ---------------------------------------------------------------------------

int kx_node_in_tree(kx_node *root, kx_node *node) {
  if (!root || !node) return 0;
  // Pre-order without recursion, following only the links of nodes that
  // are in the tree.
  kx_node *n = root;
  // Goes down to the first child, else to the next sibling, else up until an ancestor has one. The
  // searched node is only compared by address and never read, which lets callers pass a pointer
  // that may already be freed.
  while (n) {
    if (n == node) return 1;
    if (n->first_child) {
      n = n->first_child;
      continue;
    }
    while (n != root && !n->next_sibling) n = n->parent;
    // Climbing back to the root means the whole subtree has been seen; going on would wander into
    // the root's own siblings.
    if (n == root) break;
    n = n->next_sibling;
  }
  return 0;
}

// Gives the focused input only while the document still holds it, and otherwise drops the focus
// without firing events. Scripts can remove the node during any event, so the answer is good only
// until the next one fires and has to be asked for again after it.
kx_node *kx_window_live_focused(kx_window *tab) {
  if (!tab || !tab->focused) return NULL;
  if (!tab->document || !kx_node_in_tree(tab->document, tab->focused)) {
    forget_focused(tab);
    return NULL;
  }
  return tab->focused;
}

// Moves the focus, or takes it away when `node` is NULL. The order is fixed: the layout tree goes,
// the old input gets its closing events, the caret and timer are set up for the new one, and the
// new input's events fire last.
void kx_window_set_focused_input(kx_window *tab, kx_node *node) {
  if (!tab) return;
  // A stale pointer is dropped first, so that a new node at a freed one's
  // address is not taken for the focused input.
  kx_window_live_focused(tab);
  if (node == tab->focused) return;
  // A disabled or inert node cannot take the focus, and asking for one blurs the current input
  // instead. The second comparison then ends the call when nothing was focused anyway.
  if (node && is_inert_or_disabled(node)) node = NULL;
  if (node == tab->focused) return;
  // The script's layout root, the selection and the current match are let go before the boxes are
  // freed, so that none of them is left pointing into the freed tree.
  if (tab->root) {
    if (tab->js) kx_js_set_layout_root(tab->js, NULL);
    kx_selection_clear(&tab->selection);
    tab->current_match = NULL;
    g_clear_pointer(&tab->root, kx_box_free);
  }
  tab->dirty = 1;
  redraw(tab);

  kx_node *old = tab->focused;
  if (old) {
    // A node of a dropped page is never read: only one the document still
    // holds gets its change and blur events.
    int present = tab->document && kx_node_in_tree(tab->document, old);
    // The input method is reset whether or not the old node is still in the document, because this
    // step needs only the context and not the node.
    if (tab->im_context) {
      gtk_im_context_reset(tab->im_context);
      gtk_im_context_focus_out(tab->im_context);
    }
    if (tab->js && present) {
      // "change" fires only when the value differs from the copy taken at focus: "ab" edited to
      // "abc" fires it, "ab" edited and restored does not. Editable elements get no "change", only
      // "blur" and "focusout".
      if (!kx_node_is_contenteditable_host(old) && tab->value_at_focus &&
          strcmp(kx_node_editable_value(old), tab->value_at_focus) != 0)
        fire(tab, old, "change", NULL);
      fire(tab, old, "blur", NULL);
      fire(tab, old, "focusout", NULL);
    }
  }
  // Freed only now, since the comparison for "change" above still needed it.
  g_clear_pointer(&tab->value_at_focus, g_free);

  tab->focused = node;
  tab->caret = 0;
  if (tab->caret_timer) g_source_remove(tab->caret_timer);
  tab->caret_timer = 0;
  tab->caret_visible = 1;

  if (node) {
    ensure_im_context(tab);
    // Flattened before the value is read, so that the caret's byte offset is measured in the text
    // later edits work on.
    if (kx_node_is_contenteditable_host(node)) kx_node_flatten_editable(node);
    // A copy and not the node's own string, as it must still hold the old text after edits replace
    // the value.
    tab->value_at_focus = g_strdup(kx_node_editable_value(node));
    // The caret starts behind the last byte with nothing selected. Caret and anchor are byte
    // offsets, and the selection is whatever lies between them, in either order.
    tab->caret = tab->anchor = strlen(tab->value_at_focus);
    tab->caret_visible = 1;
    tab->caret_timer = g_timeout_add(kCaretBlinkMs, kx_window_caret_blink_tick, tab);
    if (tab->im_context) gtk_im_context_focus_in(tab->im_context);
    // Fired after all the state is in place, because a handler may call back in here and move the
    // focus; from here on the local `node` is not used for anything but these two events.
    fire(tab, node, "focus", NULL);
    fire(tab, node, "focusin", NULL);
  }
  // The focus handlers may have moved the focus on; the script context
  // learns where it ended.
  if (tab->js) kx_js_set_focused_node(tab->js, tab->focused);
}

// ---------------------------------------------------------------------------
// Caret blink
// ---------------------------------------------------------------------------

// The blink changes the caret's few pixels alone: the caret layer over the
// page is redrawn, the page's picture is kept.
gboolean kx_window_caret_blink_tick(gpointer data) {
  kx_window *tab = (kx_window *)data;
  if (!tab->focused) {
    // Returning G_SOURCE_REMOVE destroys the source, so its id is forgotten here; otherwise a
    // later reset would try to remove a timer that no longer exists.
    tab->caret_timer = 0;
    tab->caret_visible = 1;
    kx_window_redraw_caret(tab);
    return G_SOURCE_REMOVE;
  }
  tab->caret_visible = !tab->caret_visible;
  kx_window_redraw_caret(tab);
  return G_SOURCE_CONTINUE;
}

// Called after each edit or caret move. The timer starts over, so the caret stays visible for a
// full 530 ms after the last key and does not vanish while the user types or moves.
void kx_window_reset_caret_blink(kx_window *tab) {
  if (!tab) return;
  // Only a hidden caret needs drawing again; a visible one already looks right.
  if (!tab->caret_visible) kx_window_redraw_caret(tab);
  tab->caret_visible = 1;
  if (tab->caret_timer) g_source_remove(tab->caret_timer);
  tab->caret_timer = 0;
  if (tab->focused) tab->caret_timer = g_timeout_add(kCaretBlinkMs, kx_window_caret_blink_tick, tab);
}

// ---------------------------------------------------------------------------
// Text edits
// ---------------------------------------------------------------------------

void kx_window_input_replace(kx_window *tab, uint64_t start, uint64_t end, const char *text,
                             size_t length) {
  // Every text edit but the number step comes through here. The bytes from `start` up to `end`
  // give way to `text`: equal offsets insert, an empty text deletes. Offsets must lie on character
  // starts, as those from prev_char_start and next_char_end do.
  kx_node *node = kx_window_live_focused(tab);
  if (!node) return;
  if (is_inert_or_disabled(node)) {
    kx_window_set_focused_input(tab, NULL);
    return;
  }
  if (!text) length = 0;
  const char *value = kx_node_editable_value(node);
  size_t total = strlen(value);
  // Offsets are forced into the value and into order. With "abc", 5 and 9 both become 3, an
  // insertion at the end; a start of 2 with an end of 1 becomes 2 and 2, so nothing is removed.
  size_t head = MIN((size_t)start, total);
  size_t tail = MAX(head, MIN((size_t)end, total));

  const char *maxlength = kx_element_get_attr(node, "maxlength");
  // The limit is looked at only when text is added, so deleting still works in a value that is
  // already too long. A negative maxlength is ignored.
  if (length && kx_form_control_length_limits_apply(node) && maxlength && *maxlength &&
      atol(maxlength) >= 0) {
    // Room is the limit less the characters that stay; the replaced range does not count. With
    // maxlength 5 and the caret behind "abcd", room is 1 and "xyz" is cut to "x"; with "cd"
    // replaced, room is 3 and all of it fits.
    long room = atol(maxlength) - (long)utf8_chars(value, head) -
                (long)utf8_chars(value + tail, total - tail);
    if ((long)utf8_chars(text, length) > MAX(room, 0L)) {
      // With no room left the edit ends before any event fires and the value stays as it was.
      if (room <= 0) return;
      length = utf8_prefix_bytes(text, length, (size_t)room);
    }
  }

  GString *next = g_string_new_len(value, (gssize)head);
  if (length) g_string_append_len(next, text, (gssize)length);
  // Taken between the two appends, so the caret lands just behind the inserted text: replacing
  // bytes 1 to 3 of "abcd" with "X" gives "aXd" and caret 2.
  size_t caret = next->len;
  g_string_append_len(next, value + tail, (gssize)(total - tail));

  int prevented = 0;
  // The new value is already built at this point, so the old string is not read again after the
  // handler has run.
  fire(tab, node, "beforeinput", &prevented);
  // The handler may have moved the focus, disabled the input or taken it
  // out of the document.
  if (prevented || tab->focused != node || !kx_window_live_focused(tab)) {
    g_string_free(next, TRUE);
    return;
  }
  if (is_inert_or_disabled(node)) {
    g_string_free(next, TRUE);
    kx_window_set_focused_input(tab, NULL);
    return;
  }
  // An editable element's new value replaces its children, elements a
  // script put there among them: the tree that names them goes first, so
  // that the "input" listeners' queries lay the page out anew.
  kx_window_drop_tree(tab);
  tab->dirty = 1;
  kx_node_set_editable_value(node, next->str);
  g_string_free(next, TRUE);
  // Set before "input" fires, so that its listeners run with the caret already matching the new
  // value.
  tab->caret = tab->anchor = caret;
  tab->script_modified = 1;
  if (tab->js) {
    fire(tab, node, "input", NULL);
    // The mutation mark is taken here because the relayout at the end of this method also covers
    // what the listeners changed.
    kx_js_consume_mutated(tab->js);
  }
  kx_window_reset_caret_blink(tab);
  relayout_at_once(tab);
}

void kx_on_im_commit(GtkIMContext *context, const char *text, gpointer data) {
  (void)context;
  kx_window *tab = (kx_window *)data;
  // An empty commit is dropped here, as it would otherwise fire "beforeinput" and "input" for an
  // edit that changes nothing.
  if (!text || !*text || !kx_window_live_focused(tab)) return;
  kx_window_input_replace(tab, tab->caret, tab->caret, text, strlen(text));
}

void kx_on_paste_text(GObject *clipboard, GAsyncResult *result, gpointer tab_id) {
  // The read is finished even if the tab is gone, since this call hands over the text. It is owned
  // here and freed on every path; a failed read gives NULL.
  char *text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(clipboard), result, NULL);
  // The tab may have closed while the clipboard answered.
  kx_window *tab = kx_window_for_id(GPOINTER_TO_UINT(tab_id));
  kx_node *node = tab ? kx_window_live_focused(tab) : NULL;
  if (!text || !node) {
    g_free(text);
    return;
  }
  if (is_inert_or_disabled(node)) {
    kx_window_set_focused_input(tab, NULL);
    g_free(text);
    return;
  }
  // A single-line input cannot hold line breaks, so each one turns into a space in place and the
  // length stays the same: "a\r\nb" becomes "a", two spaces and "b".
  if (!is_multi_line(node))
    for (char *p = text; *p; p++)
      if (*p == '\n' || *p == '\r') *p = ' ';
  kx_window_input_replace(tab, tab->caret, tab->caret, text, strlen(text));
  g_free(text);
}

// ---------------------------------------------------------------------------
// Key tables
// ---------------------------------------------------------------------------

namespace {

// Pairs a GDK key name with the name scripts read as the event's `key`.
struct key_name_row {
  const char *gdk_name;
  const char *key;
};

// Searched by kx_key_value before it tries the key's character, so Return reports "Enter" rather
// than a control character. Both Return and the keypad's Enter give "Enter"; `code` is what tells
// them apart.
const key_name_row kKeyNames[] = {
    {"Up", "ArrowUp"},       {"Down", "ArrowDown"},   {"Left", "ArrowLeft"},
    {"Right", "ArrowRight"}, {"Return", "Enter"},     {"KP_Enter", "Enter"},
    {"Escape", "Escape"},    {"BackSpace", "Backspace"}, {"Tab", "Tab"},
    {"Page_Up", "PageUp"},   {"Page_Down", "PageDown"}, {"Home", "Home"},
    {"End", "End"},          {"Delete", "Delete"},    {"Insert", "Insert"},
};

// Pairs a GDK key value with the name of the physical key, which scripts read as `code`.
struct key_code_row {
  guint keyval;
  const char *code;
};

// The shifted and plain symbols of one key share a code, so "+" and "=" both give "Equal"; the
// pairs follow the US layout. Keypad keys appear under their Num Lock off meaning as well, so
// KP_Home gives "Numpad7", the same as KP_7.
const key_code_row kKeyCodes[] = {
    {GDK_KEY_space, "Space"},
    {GDK_KEY_quotedbl, "Quote"},
    {GDK_KEY_apostrophe, "Quote"},
    {GDK_KEY_plus, "Equal"},
    {GDK_KEY_equal, "Equal"},
    {GDK_KEY_comma, "Comma"},
    {GDK_KEY_less, "Comma"},
    {GDK_KEY_minus, "Minus"},
    {GDK_KEY_underscore, "Minus"},
    {GDK_KEY_period, "Period"},
    {GDK_KEY_greater, "Period"},
    {GDK_KEY_slash, "Slash"},
    {GDK_KEY_question, "Slash"},
    {GDK_KEY_colon, "Semicolon"},
    {GDK_KEY_semicolon, "Semicolon"},
    {GDK_KEY_bracketleft, "BracketLeft"},
    {GDK_KEY_braceleft, "BracketLeft"},
    {GDK_KEY_backslash, "Backslash"},
    {GDK_KEY_bar, "Backslash"},
    {GDK_KEY_bracketright, "BracketRight"},
    {GDK_KEY_braceright, "BracketRight"},
    {GDK_KEY_grave, "Backquote"},
    {GDK_KEY_asciitilde, "Backquote"},
    {GDK_KEY_Tab, "Tab"},
    {GDK_KEY_ISO_Left_Tab, "Tab"},
    {GDK_KEY_BackSpace, "Backspace"},
    {GDK_KEY_Return, "Enter"},
    {GDK_KEY_Scroll_Lock, "ScrollLock"},
    {GDK_KEY_Escape, "Escape"},
    {GDK_KEY_Home, "Home"},
    {GDK_KEY_End, "End"},
    {GDK_KEY_Insert, "Insert"},
    {GDK_KEY_Delete, "Delete"},
    {GDK_KEY_Left, "ArrowLeft"},
    {GDK_KEY_Up, "ArrowUp"},
    {GDK_KEY_Right, "ArrowRight"},
    {GDK_KEY_Down, "ArrowDown"},
    {GDK_KEY_Page_Up, "PageUp"},
    {GDK_KEY_Page_Down, "PageDown"},
    {GDK_KEY_Menu, "ContextMenu"},
    {GDK_KEY_Num_Lock, "NumLock"},
    {GDK_KEY_KP_Enter, "NumpadEnter"},
    {GDK_KEY_KP_Home, "Numpad7"},
    {GDK_KEY_KP_Left, "Numpad4"},
    {GDK_KEY_KP_Up, "Numpad8"},
    {GDK_KEY_KP_Right, "Numpad6"},
    {GDK_KEY_KP_Down, "Numpad2"},
    {GDK_KEY_KP_Page_Up, "Numpad9"},
    {GDK_KEY_KP_Page_Down, "Numpad3"},
    {GDK_KEY_KP_End, "Numpad1"},
    {GDK_KEY_KP_Begin, "Numpad5"},
    {GDK_KEY_KP_Insert, "Numpad0"},
    {GDK_KEY_KP_Delete, "NumpadDecimal"},
    {GDK_KEY_KP_Decimal, "NumpadDecimal"},
    {GDK_KEY_KP_Multiply, "NumpadMultiply"},
    {GDK_KEY_KP_Add, "NumpadAdd"},
    {GDK_KEY_KP_Subtract, "NumpadSubtract"},
    {GDK_KEY_KP_Divide, "NumpadDivide"},
    {GDK_KEY_Shift_L, "ShiftLeft"},
    {GDK_KEY_Shift_R, "ShiftRight"},
    {GDK_KEY_Control_L, "ControlLeft"},
    {GDK_KEY_Control_R, "ControlRight"},
    {GDK_KEY_Caps_Lock, "CapsLock"},
    {GDK_KEY_Meta_L, "MetaLeft"},
    {GDK_KEY_Super_L, "MetaLeft"},
    {GDK_KEY_Meta_R, "MetaRight"},
    {GDK_KEY_Super_R, "MetaRight"},
    {GDK_KEY_Alt_L, "AltLeft"},
    {GDK_KEY_Alt_R, "AltRight"},
};

// Pairs a GDK key value with the legacy number scripts read as `keyCode`.
struct key_number_row {
  guint keyval;
  int number;
};

// Holds what the ranges in kx_key_code_number do not cover. A shifted digit carries the number of
// its digit key: "!" is 49, just as "1" is 48 + 1. Left and right Shift, Control and Alt share one
// number, while the Meta keys have two.
const key_number_row kKeyNumbers[] = {
    {GDK_KEY_space, 32},        {GDK_KEY_KP_Space, 32},     {GDK_KEY_exclam, 49},
    {GDK_KEY_at, 50},           {GDK_KEY_numbersign, 51},   {GDK_KEY_dollar, 52},
    {GDK_KEY_percent, 53},      {GDK_KEY_asciicircum, 54},  {GDK_KEY_ampersand, 55},
    {GDK_KEY_asterisk, 56},     {GDK_KEY_parenleft, 57},    {GDK_KEY_parenright, 48},
    {GDK_KEY_quotedbl, 222},    {GDK_KEY_apostrophe, 222},  {GDK_KEY_plus, 187},
    {GDK_KEY_equal, 187},       {GDK_KEY_comma, 188},       {GDK_KEY_less, 188},
    {GDK_KEY_minus, 189},       {GDK_KEY_underscore, 189},  {GDK_KEY_period, 190},
    {GDK_KEY_greater, 190},     {GDK_KEY_slash, 191},       {GDK_KEY_question, 191},
    {GDK_KEY_colon, 186},       {GDK_KEY_semicolon, 186},   {GDK_KEY_bracketleft, 219},
    {GDK_KEY_braceleft, 219},   {GDK_KEY_backslash, 220},   {GDK_KEY_bar, 220},
    {GDK_KEY_bracketright, 221}, {GDK_KEY_braceright, 221}, {GDK_KEY_grave, 192},
    {GDK_KEY_asciitilde, 192},  {GDK_KEY_Tab, 9},           {GDK_KEY_ISO_Left_Tab, 9},
    {GDK_KEY_BackSpace, 8},     {GDK_KEY_Clear, 12},        {GDK_KEY_KP_Begin, 12},
    {GDK_KEY_Return, 13},       {GDK_KEY_KP_Enter, 13},     {GDK_KEY_Pause, 19},
    {GDK_KEY_Scroll_Lock, 145}, {GDK_KEY_Escape, 27},       {GDK_KEY_Page_Up, 33},
    {GDK_KEY_KP_Page_Up, 33},   {GDK_KEY_Page_Down, 34},    {GDK_KEY_KP_Page_Down, 34},
    {GDK_KEY_End, 35},          {GDK_KEY_KP_End, 35},       {GDK_KEY_Home, 36},
    {GDK_KEY_KP_Home, 36},      {GDK_KEY_Left, 37},         {GDK_KEY_KP_Left, 37},
    {GDK_KEY_Up, 38},           {GDK_KEY_KP_Up, 38},        {GDK_KEY_Right, 39},
    {GDK_KEY_KP_Right, 39},     {GDK_KEY_Down, 40},         {GDK_KEY_KP_Down, 40},
    {GDK_KEY_Insert, 45},       {GDK_KEY_KP_Insert, 45},    {GDK_KEY_Delete, 46},
    {GDK_KEY_KP_Delete, 46},    {GDK_KEY_Menu, 93},         {GDK_KEY_Num_Lock, 144},
    {GDK_KEY_KP_Multiply, 106}, {GDK_KEY_KP_Add, 107},      {GDK_KEY_KP_Subtract, 109},
    {GDK_KEY_KP_Decimal, 110},  {GDK_KEY_KP_Divide, 111},   {GDK_KEY_Shift_L, 16},
    {GDK_KEY_Shift_R, 16},      {GDK_KEY_Control_L, 17},    {GDK_KEY_Control_R, 17},
    {GDK_KEY_Alt_L, 18},        {GDK_KEY_Alt_R, 18},        {GDK_KEY_Caps_Lock, 20},
    {GDK_KEY_Meta_L, 91},       {GDK_KEY_Super_L, 91},      {GDK_KEY_Meta_R, 92},
    {GDK_KEY_Super_R, 92},
};

}  // namespace

// Tries the name table, then the printable character, then GDK's own name: "a" stays "a", "A"
// stays "A", and F5 has no character and ends as "F5". The caller frees the string with g_free,
// also when it is empty.
char *kx_key_value(guint keyval) {
  const char *name = gdk_keyval_name(keyval);
  if (name)
    for (const key_name_row &row : kKeyNames)
      if (strcmp(row.gdk_name, name) == 0) return g_strdup(row.key);
  gunichar c = gdk_keyval_to_unicode(keyval);
  // Control characters and DEL (127) are no text for a script, so those keys fall through to their
  // names.
  if (c >= 32 && c != 127) {
    // g_unichar_to_utf8 writes at most 6 bytes and no terminator; the zeroed buffer supplies it.
    char buf[8] = {0};
    g_unichar_to_utf8(c, buf);
    return g_strdup(buf);
  }
  return g_strdup(name ? name : "");
}

// The table is asked first, then the regular ranges, then GDK's name. The caller frees the result
// with g_free.
char *kx_key_code(guint keyval) {
  for (const key_code_row &row : kKeyCodes)
    if (row.keyval == keyval) return g_strdup(row.code);
  // GDK's values for digits and Latin letters equal their ASCII codes, so the value itself can be
  // printed as the character.
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return g_strdup_printf("Digit%c", (char)keyval);
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return g_strdup_printf("Key%c", (char)keyval);
  // Lower case is shifted to upper, since `code` names the key and not the letter typed: "a" and
  // "A" both give "KeyA".
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z)
    return g_strdup_printf("Key%c", (char)(keyval - GDK_KEY_a + 'A'));
  if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9)
    return g_strdup_printf("Numpad%c", (char)('0' + (keyval - GDK_KEY_KP_0)));
  // The offset counts from 0 and the names from 1: F5 is 4 past F1 and gives "F5".
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12)
    return g_strdup_printf("F%d", (int)(keyval - GDK_KEY_F1 + 1));
  const char *name = gdk_keyval_name(keyval);
  return g_strdup(name ? name : "");
}

// Letters share one number in both cases, so "a" and "A" are 65; keypad 3 is 96 + 3 = 99 and F5 is
// 112 + 4 = 116. A key found in neither the ranges nor the table gives 0.
int kx_key_code_number(guint keyval) {
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return (int)(keyval - GDK_KEY_A + 65);
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return (int)(keyval - GDK_KEY_a + 65);
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return (int)(keyval - GDK_KEY_0 + 48);
  if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) return (int)(keyval - GDK_KEY_KP_0 + 96);
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) return (int)(keyval - GDK_KEY_F1 + 112);
  for (const key_number_row &row : kKeyNumbers)
    if (row.keyval == keyval) return row.number;
  return 0;
}

// ---------------------------------------------------------------------------
// Key events
// ---------------------------------------------------------------------------

namespace {

// These keys go past the input method and straight to edit_key's own handling, unless a
// composition is under way, when the input method gets them first.
int is_editing_key(guint keyval) {
  switch (keyval) {
    case GDK_KEY_BackSpace:
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_Escape:
    case GDK_KEY_Home:
    case GDK_KEY_Left:
    case GDK_KEY_Up:
    case GDK_KEY_Right:
    case GDK_KEY_Down:
    case GDK_KEY_Page_Up:
    case GDK_KEY_Page_Down:
    case GDK_KEY_End:
    case GDK_KEY_Delete:
      return 1;
    default:
      return 0;
  }
}

// Tells whether a composition is in progress. The string is handed over by GTK and freed here; the
// attributes and cursor position are not asked for.
int im_has_preedit(GtkIMContext *im) {
  char *preedit = NULL;
  gtk_im_context_get_preedit_string(im, &preedit, NULL, NULL);
  int has = preedit && *preedit;
  g_free(preedit);
  return has;
}

// An attribute read as a number, or `fallback` when absent or empty.
double attr_number(const kx_node *node, const char *name, double fallback, int *present) {
  const char *text = kx_element_get_attr(node, name);
  if (present) *present = text && *text;
  if (!text || !*text) return fallback;
  return g_ascii_strtod(text, NULL);
}

// Up and Down on a number input step its value.
void step_number(kx_window *tab, kx_node *node, int up) {
  double step = attr_number(node, "step", 1, NULL);
  // Covers zero, negative and non-numeric steps. The word "any" parses as 0 and so steps by 1, and
  // writing the test as !(step > 0) catches NaN too.
  if (!(step > 0)) step = 1;
  const char *value = kx_node_editable_value(node);
  double current = *value ? g_ascii_strtod(value, NULL) : 0;
  double next = up ? current + step : current - step;
  int has_min = 0, has_max = 0;
  double min = attr_number(node, "min", 0, &has_min);
  double max = attr_number(node, "max", 0, &has_max);
  // The minimum is applied before the maximum, so the maximum wins if the two contradict each
  // other. Value 9 with step 5 and max 10 goes to 14 and then back to 10.
  if (has_min && next < min) next = min;
  if (has_max && next > max) next = max;
  char text[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_formatd(text, sizeof text, "%g", next);  // a point whatever the locale
  kx_node_set_editable_value(node, text);
  // The text just written is plain ASCII, so its length puts the caret behind the last digit.
  tab->caret = tab->anchor = strlen(text);
  tab->script_modified = 1;
  if (tab->js) {
    // Each step counts as a finished change, so "change" follows "input" at once instead of
    // waiting for the blur.
    fire(tab, node, "input", NULL);
    fire(tab, node, "change", NULL);
    kx_js_consume_mutated(tab->js);
  }
  kx_window_reset_caret_blink(tab);
  relayout_at_once(tab);
}

// True only for an input element that states its type; letter case does not matter.
int input_type_is(const kx_node *node, const char *type) {
  const char *value = kx_element_get_attr(node, "type");
  return kx_node_is_element_named(node, "input") && value && g_ascii_strcasecmp(value, type) == 0;
}

// The end of a caret move: without Shift the selection collapses.
int finish_caret_move(kx_window *tab, GdkModifierType state) {
  if (!has_shift(state)) tab->anchor = tab->caret;
  kx_window_reset_caret_blink(tab);
  caret_moved(tab);
  return 1;
}

// Editing keys of the focused input: 1 used, 0 cancelled by nothing, -1 on
// to the page's key event.
int edit_key(kx_window *tab, guint keyval, GdkModifierType state, GdkEvent *event) {
  ensure_im_context(tab);
  // The input method sees ordinary characters first and returns typed text through
  // kx_on_im_commit. A key it takes ends here with 1, so the page gets no keydown for it.
  if (event && tab->im_context &&
      (im_has_preedit(tab->im_context) || !is_editing_key(keyval)) &&
      gtk_im_context_filter_keypress(tab->im_context, event))
    return 1;
  // Looked up only after the filter, because a commit during it can run page scripts that take the
  // input away.
  kx_node *node = kx_window_live_focused(tab);
  if (!node) return -1;
  if (is_inert_or_disabled(node)) {
    kx_window_set_focused_input(tab, NULL);
    return -1;
  }
  const char *value = kx_node_editable_value(node);
  size_t length = strlen(value);
  // A script may have set a shorter value since the last key; offsets beyond its end would make
  // the reads below run past the string.
  if (tab->caret > length) tab->caret = length;
  if (tab->anchor > length) tab->anchor = length;
  // Alt and Meta combinations are not editing and go on to the page's key event.
  if (has_alt(state) || has_meta(state)) return -1;
  uint64_t start = MIN(tab->caret, tab->anchor), end = MAX(tab->caret, tab->anchor);
  int collapsed = start == end;

  if (has_control(state)) {
    // Both letter cases are listed because Shift or Caps Lock turns the key value into the
    // capital.
    switch (keyval) {
      case GDK_KEY_v:
      case GDK_KEY_V:
        // The read is asynchronous: the key counts as used now and the text arrives later in
        // kx_on_paste_text, at wherever the caret is by then.
        if (tab->drawing_area)
          gdk_clipboard_read_text_async(gtk_widget_get_clipboard(tab->drawing_area), NULL,
                                        kx_on_paste_text, GUINT_TO_POINTER(tab->id));
        return 1;
      case GDK_KEY_c:
      case GDK_KEY_C:
      case GDK_KEY_x:
      case GDK_KEY_X:
        // With nothing selected the key is still used up, but the clipboard keeps what it had.
        if (collapsed || !tab->drawing_area) return 1;
        // Copied before a cut removes the text, since `value` is the input's current string and
        // the edit replaces it.
        clipboard_set(tab, value + start, (size_t)(end - start));
        if (keyval == GDK_KEY_x || keyval == GDK_KEY_X)
          kx_window_input_replace(tab, start, end, NULL, 0);
        return 1;
      case GDK_KEY_a:
      case GDK_KEY_A:
        tab->caret = length;
        tab->anchor = 0;
        kx_window_reset_caret_blink(tab);
        caret_moved(tab);
        return 1;
      // Control with an arrow goes to the end or the start of the whole value; Shift extends the
      // selection there.
      case GDK_KEY_Right:
        tab->caret = length;
        return finish_caret_move(tab, state);
      case GDK_KEY_Left:
        tab->caret = 0;
        return finish_caret_move(tab, state);
      default:
        return -1;
    }
  }

  switch (keyval) {
    case GDK_KEY_Escape:
      kx_window_set_focused_input(tab, NULL);
      redraw(tab);
      return 1;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      if (is_multi_line(node)) {
        kx_window_input_replace(tab, start, end, "\n", 1);
      } else {
        // The focus is dropped before the form is submitted, so the "change" and "blur" handlers
        // have already run by then.
        kx_window_set_focused_input(tab, NULL);
        kx_window_maybe_submit_form(tab, node);
      }
      return 1;
    case GDK_KEY_BackSpace:
      if (collapsed) {
        // At the start of the value the key is used up without an edit or an event; Delete does
        // the same at the end.
        if (tab->caret > 0)
          kx_window_input_replace(tab, prev_char_start(value, (size_t)tab->caret), tab->caret,
                                  NULL, 0);
      } else {
        kx_window_input_replace(tab, start, end, NULL, 0);
      }
      return 1;
    case GDK_KEY_Delete:
      if (collapsed) {
        if (tab->caret < length)
          kx_window_input_replace(tab, tab->caret,
                                  next_char_end(value, length, (size_t)tab->caret), NULL, 0);
      } else {
        kx_window_input_replace(tab, start, end, NULL, 0);
      }
      return 1;
    case GDK_KEY_Home:
      tab->caret = 0;
      return finish_caret_move(tab, state);
    case GDK_KEY_End:
      tab->caret = length;
      return finish_caret_move(tab, state);
    case GDK_KEY_Left:
    case GDK_KEY_Right:
      if (has_shift(state) || collapsed) {
        tab->caret = keyval == GDK_KEY_Left ? prev_char_start(value, (size_t)tab->caret)
                                            : next_char_end(value, length, (size_t)tab->caret);
        return finish_caret_move(tab, state);
      }
      // Without Shift an arrow drops the selection at its near edge and moves no further: with 2
      // to 5 selected, Left puts the caret at 2 and Right at 5.
      tab->caret = tab->anchor = keyval == GDK_KEY_Left ? start : end;
      kx_window_reset_caret_blink(tab);
      caret_moved(tab);
      return 1;
    case GDK_KEY_Up:
    case GDK_KEY_Down:
      // In other inputs Up and Down go to the page's key event. They do not scroll afterwards,
      // since the key handler does not scroll while an input is focused.
      if (!input_type_is(node, "number")) return -1;
      step_number(tab, node, keyval == GDK_KEY_Up);
      return 1;
    default:
      return -1;
  }
}

}  // namespace

// Returns 1 when the key is used up, either by the focused input or by a page handler that
// prevented it. On keydown the input comes first, so the page sees only the keys edit_key declines
// with -1.
int kx_dispatch_key_event_common(kx_window *tab, const char *type, guint keyval,
                                 GdkModifierType state, GdkEvent *event) {
  if (!tab || !type) return 0;
  if (strcmp(type, "keydown") == 0 && tab->focused) {
    int used = edit_key(tab, keyval, state, event);
    if (used >= 0) return used;
  }
  if (!tab->js) return 0;
  // The keys of a frame of another origin belong to its document, which
  // runs no script: the page's never see them.
  if (kx_window_key_frame_box(tab)) return 0;
  // Asked for again, as edit_key may have dropped the focus. Without an input the event goes to
  // the body, and without a body to the document itself.
  kx_node *target = kx_window_live_focused(tab);
  if (!target && tab->document) target = kx_node_find_first_element(tab->document, "body");
  if (!target) target = tab->document;
  if (!target) return 0;
  char *key = kx_key_value(keyval);
  char *code = kx_key_code(keyval);
  int prevented = 0;
  kx_js_dispatch_key_event(tab->js, target, type, key, code, kx_key_code_number(keyval),
                           has_shift(state), has_control(state), has_alt(state), has_meta(state),
                           &prevented);
  g_free(key);
  g_free(code);
  // The handlers may have changed the page, so it is laid out again before the caller goes on to
  // scroll or draw.
  kx_window_relayout_if_mutated(tab);
  return prevented ? 1 : 0;
}

// Scrolls the frame the keys go to as the view is scrolled; 1 when it
// moved.
static int frame_key_scroll(kx_window *tab, kx_box *frame, guint keyval, GdkModifierType state) {
  // A page step is nine tenths of the frame's height, which keeps a strip of the old text in
  // sight: a frame 500 high moves by 450.
  double page = frame->h, step = 40, value = frame->scroll_y;
  double maximum = MAX(frame->scroll_max_y, 0);
  double next;
  switch (keyval) {
    case GDK_KEY_space:
      next = has_shift(state) ? value - 0.9 * page : value + 0.9 * page;
      break;
    case GDK_KEY_Page_Up:
      next = value - 0.9 * page;
      break;
    case GDK_KEY_Page_Down:
      next = value + 0.9 * page;
      break;
    case GDK_KEY_Up:
      // With Control the target equals the current position, so this counts as not moved.
      next = has_control(state) ? value : value - step;
      break;
    case GDK_KEY_Down:
      next = has_control(state) ? value : value + step;
      break;
    case GDK_KEY_Home:
      next = 0;
      break;
    case GDK_KEY_End:
      next = maximum;
      break;
    default:
      return 0;
  }
  next = CLAMP(next, 0, maximum);
  // A frame already at its end reports 0, which is what lets kx_window_key_scroll pass the key on
  // to the view.
  if (next == value) return 0;
  frame->scroll_y = next;
  redraw(tab);
  return 1;
}

// Returns 1 only when something really moved, so that a key pressed at the end of the page is left
// for others to handle.
int kx_window_key_scroll(kx_window *tab, guint keyval, GdkModifierType state) {
  if (!tab) return 0;
  // The frame the user pressed in scrolls first; at its end the view does.
  kx_box *frame = kx_window_key_frame_box(tab);
  if (frame && frame_key_scroll(tab, frame, keyval, state)) return 1;
  if (!tab->vadjustment) return 0;
  GtkAdjustment *adj = tab->vadjustment;
  double page = gtk_adjustment_get_page_size(adj);
  double step = gtk_adjustment_get_step_increment(adj);
  if (step <= 0) step = 40;
  double value = gtk_adjustment_get_value(adj);
  double lower = gtk_adjustment_get_lower(adj);
  // The furthest position has the last page in view: upper 2000 and page 600 give 1400. For a page
  // shorter than the view the difference can be below `lower`, which then takes its place and
  // keeps the clamp's range valid.
  double maximum = MAX(gtk_adjustment_get_upper(adj) - page, lower);
  double next;
  switch (keyval) {
    case GDK_KEY_space:
      next = has_shift(state) ? value - 0.9 * page : value + 0.9 * page;
      break;
    case GDK_KEY_Page_Up:
      next = value - 0.9 * page;
      break;
    case GDK_KEY_Page_Down:
      next = value + 0.9 * page;
      break;
    case GDK_KEY_Up:
      // The view moves three steps for each arrow key, 120 with the fallback step of 40, where a
      // frame moves 40.
      next = has_control(state) ? value : value - 3 * step;
      break;
    case GDK_KEY_Down:
      next = has_control(state) ? value : value + 3 * step;
      break;
    case GDK_KEY_Home:
      next = lower;
      break;
    case GDK_KEY_End:
      next = maximum;
      break;
    default:
      return 0;
  }
  next = CLAMP(next, lower, maximum);
  if (next == value) return 0;
  gtk_adjustment_set_value(adj, next);
  return 1;
}

// Offers a key press in turn to Tab navigation, modal dialogs, the page's own select-all and copy,
// the focused input, the page's handlers and last to scrolling. The first to use it ends the chain
// with TRUE, which keeps GTK from handling the key further.
gboolean kx_on_drawing_key_pressed(GtkEventControllerKey *controller, guint keyval,
                                   guint keycode, GdkModifierType state, gpointer data) {
  (void)keycode;
  kx_window *tab = (kx_window *)data;
  GdkEvent *event =
      controller ? gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller)) : NULL;

  if ((keyval == GDK_KEY_Tab || keyval == GDK_KEY_ISO_Left_Tab) && !has_control(state) &&
      !has_alt(state) && tab->js) {
    // Shift+Tab may arrive as its own key value or as Tab with Shift held, so both are accepted as
    // backwards.
    int backwards = keyval == GDK_KEY_ISO_Left_Tab || has_shift(state);
    kx_node *target = kx_js_sequential_focus_target(tab->js, backwards);
    if (target) {
      if (kx_node_is_editable(target)) {
        kx_window_set_focused_input(tab, target);
      } else {
        // The order matters: kx_window_set_focused_input ends by telling the script context that
        // no input is focused, and would undo the new target's focus if it came second.
        kx_window_set_focused_input(tab, NULL);
        if (tab->js) kx_js_set_focus(tab->js, target);
      }
      kx_window_relayout_if_mutated(tab);
      redraw(tab);
      return TRUE;
    }
  } else if (keyval == GDK_KEY_Escape && tab->js) {
    // Escape is used up here only if a dialog closed; otherwise it goes on and can take the focus
    // from the input.
    if (kx_js_close_topmost_modal_dialog(tab->js)) {
      kx_window_relayout_if_mutated(tab);
      redraw(tab);
      return TRUE;
    }
  }

  // With an input focused these keys belong to edit_key, which selects and copies inside the input
  // instead of the page.
  if (has_control(state) && !kx_window_live_focused(tab)) {
    if ((keyval == GDK_KEY_a || keyval == GDK_KEY_A) && tab->root &&
        kx_selection_select_all(&tab->selection, tab->root)) {
      kx_window_sync_selection_to_js(tab);
      redraw(tab);
      return TRUE;
    }
    if (keyval == GDK_KEY_c || keyval == GDK_KEY_C) {
      char *text = tab->root ? kx_selection_collect_text(tab->root, &tab->selection) : NULL;
      // With no selected text nothing is copied and the key goes on to the page, so a script can
      // still react to it.
      int copied = text && *text && tab->drawing_area;
      if (copied) clipboard_set(tab, text, strlen(text));
      g_free(text);
      if (copied) return TRUE;
    }
  }

  if (kx_dispatch_key_event_common(tab, "keydown", keyval, state, event)) return TRUE;
  // A focused input keeps its unused keys from scrolling the page; FALSE leaves them to GTK.
  if (kx_window_live_focused(tab)) return FALSE;
  return kx_window_key_scroll(tab, keyval, state) ? TRUE : FALSE;
}

void kx_on_drawing_key_released(GtkEventControllerKey *controller, guint keyval, guint keycode,
                                GdkModifierType state, gpointer data) {
  (void)keycode;
  GdkEvent *event =
      controller ? gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller)) : NULL;
  // Only a keydown edits, so a release goes straight to the page's handlers, and whether they
  // prevent it makes no difference here.
  kx_dispatch_key_event_common((kx_window *)data, "keyup", keyval, state, event);
}

// Meant to be called once for each drawing area: a second controller would deliver every key
// twice. The widget takes ownership of the controller, so it is not released here, and the tab
// must outlive its signals.
void kx_window_attach_key_controller(kx_window *tab) {
  if (!tab || !tab->drawing_area) return;
  GtkEventController *keys = gtk_event_controller_key_new();
  g_signal_connect(keys, "key-pressed", G_CALLBACK(kx_on_drawing_key_pressed), tab);
  g_signal_connect(keys, "key-released", G_CALLBACK(kx_on_drawing_key_released), tab);
  gtk_widget_add_controller(tab->drawing_area, keys);
}
