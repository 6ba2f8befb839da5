// Keyboard, focus and text editing of a tab's page area, driven through its
// handlers on a real tab: typing through the input method, maxlength, UTF-8
// caret steps and deletion, selection keys, Enter, number steps, change on
// blur, paste, Tab order, the page's key events and their key tables, key
// scrolling, and focused inputs that outlive their page.
#include <gtest/gtest.h>

#include <string>

#include "tests/shell/input_page.h"
#include "tests/support/comma_locale.h"

namespace {

using kx_gui_test::wait_until;
using KeyInput = InputPage;

// C++ does not convert a plain 0 to an enum type, hence the cast.
const GdkModifierType kNone = (GdkModifierType)0;

// ---------------------------------------------------------------------------
// Key tables
// ---------------------------------------------------------------------------

TEST(KeyTables, KeyCodeAndKeyCodeNumberOfKeyvals) {
  // Letters take the number of their capital: both "a" and "A" give 65. Return and the keypad's
  // Enter share key and number and differ only in code. A keyval without a code name of its own
  // falls back to its GDK name, as exclam and eacute do, and eacute, which has no number either,
  // gives 0.
  struct row {
    guint keyval;
    const char *key, *code;
    int number;
  } rows[] = {
      {GDK_KEY_a, "a", "KeyA", 65},
      {GDK_KEY_Z, "Z", "KeyZ", 90},
      {GDK_KEY_7, "7", "Digit7", 55},
      {GDK_KEY_space, " ", "Space", 32},
      {GDK_KEY_exclam, "!", "exclam", 49},
      {GDK_KEY_question, "?", "Slash", 191},
      {GDK_KEY_Return, "Enter", "Enter", 13},
      {GDK_KEY_KP_Enter, "Enter", "NumpadEnter", 13},
      {GDK_KEY_Tab, "Tab", "Tab", 9},
      {GDK_KEY_ISO_Left_Tab, "ISO_Left_Tab", "Tab", 9},
      {GDK_KEY_BackSpace, "Backspace", "Backspace", 8},
      {GDK_KEY_Delete, "Delete", "Delete", 46},
      {GDK_KEY_Escape, "Escape", "Escape", 27},
      {GDK_KEY_Left, "ArrowLeft", "ArrowLeft", 37},
      {GDK_KEY_KP_Left, "KP_Left", "Numpad4", 37},
      {GDK_KEY_Page_Down, "PageDown", "PageDown", 34},
      {GDK_KEY_KP_5, "5", "Numpad5", 101},
      {GDK_KEY_KP_Add, "+", "NumpadAdd", 107},
      {GDK_KEY_F5, "F5", "F5", 116},
      {GDK_KEY_Shift_L, "Shift_L", "ShiftLeft", 16},
      {GDK_KEY_Super_R, "Super_R", "MetaRight", 92},
      {GDK_KEY_eacute, "\xC3\xA9", "eacute", 0},
      {GDK_KEY_Menu, "Menu", "ContextMenu", 93},
  };
  for (const row &r : rows) {
    // Both functions return new strings, which the caller frees with g_free().
    char *key = kx_key_value(r.keyval);
    char *code = kx_key_code(r.keyval);
    EXPECT_STREQ(key, r.key) << r.code;
    EXPECT_STREQ(code, r.code) << r.key;
    EXPECT_EQ(kx_key_code_number(r.keyval), r.number) << r.key;
    g_free(key);
    g_free(code);
  }
}

// The root counts as part of its own tree. A sibling's subtree, a node of another document and
// NULL all give 0.
TEST(KeyTables, NodeInTreeSearchesDownFromTheRoot) {
  kx_node *doc = kx_html_parse("<div id=a><p id=b><i id=c></i></p></div><span id=d></span>", -1);
  kx_node *other = kx_html_parse("<p id=x></p>", -1);
  EXPECT_EQ(kx_node_in_tree(doc, doc), 1);
  EXPECT_EQ(kx_node_in_tree(doc, kx_node_find_by_id(doc, "c")), 1);
  EXPECT_EQ(kx_node_in_tree(doc, kx_node_find_by_id(doc, "d")), 1);
  EXPECT_EQ(kx_node_in_tree(kx_node_find_by_id(doc, "a"), kx_node_find_by_id(doc, "d")), 0);
  EXPECT_EQ(kx_node_in_tree(doc, kx_node_find_by_id(other, "x")), 0);
  EXPECT_EQ(kx_node_in_tree(doc, NULL), 0);
  kx_node_free(other);
  kx_node_free(doc);
}

// ---------------------------------------------------------------------------
// Typing
// ---------------------------------------------------------------------------

TEST_F(KeyInput, InputMethodCommitTypesAtTheCaretAndFiresBeforeinputAndInput) {
  open("/type", "<input id=t class=b value='ab' onbeforeinput='rec(event)' "
                "oninput='rec(event)' onkeydown='rec(event)' onkeyup='rec(event)'>");
  click("t");
  ASSERT_STREQ(focused_id(), "t");
  ASSERT_NE(tab->im_context, nullptr);
  // Caret and anchor are byte offsets, not character counts. The commit below adds two bytes for
  // the accented letter and one for "x", so both move from 2 to 5.
  EXPECT_EQ(tab->caret, 2u);
  // Calls the commit handler directly, as the input method would once it has finished a piece of
  // text. One commit gives one beforeinput and one input, however many characters it holds.
  kx_on_im_commit(tab->im_context, "\xC3\xA9x", tab);
  EXPECT_EQ(value_of("t"), "ab\xC3\xA9x");
  EXPECT_EQ(tab->caret, 5u);
  EXPECT_EQ(tab->anchor, 5u);
  EXPECT_EQ(eval("document.getElementById('t').value"), "ab\xC3\xA9x");
  // Editing keys are used by the editor: no keydown, but a keyup.
  EXPECT_TRUE(key(GDK_KEY_BackSpace));
  EXPECT_EQ(value_of("t"), "ab\xC3\xA9");
  // Two edits, the commit and the Backspace, give two pairs of events. The input also listens for
  // keydown, so a stray one would show up here.
  EXPECT_EQ(log(), "beforeinput:t,input:t,beforeinput:t,input:t,keyup:t");
  EXPECT_EQ(tab->script_modified, 1);
}

TEST_F(KeyInput, BackspaceAndDeleteStepOverWholeUtf8Characters) {
  open("/utf8", "<input id=t class=b value='a\xC3\xA9\xE2\x82\xAC'>");
  click("t");
  // The three characters take 1, 2 and 3 bytes, so the valid caret positions are 0, 1, 3 and 6. A
  // step of a single byte would land inside a character.
  ASSERT_EQ(tab->caret, 6u);
  key(GDK_KEY_Left);
  EXPECT_EQ(tab->caret, 3u);  // before the three-byte euro sign
  // Removes bytes 1 to 3, the accented letter, and leaves the caret at 1, in front of the euro
  // sign.
  key(GDK_KEY_BackSpace);
  EXPECT_EQ(value_of("t"), "a\xE2\x82\xAC");
  EXPECT_EQ(tab->caret, 1u);
  key(GDK_KEY_Delete);
  EXPECT_EQ(value_of("t"), "a");
  key(GDK_KEY_Delete);  // at the end: nothing
  key(GDK_KEY_Home);
  key(GDK_KEY_BackSpace);  // at offset 0: nothing
  EXPECT_EQ(value_of("t"), "a");
  EXPECT_EQ(tab->caret, 0u);
}

TEST_F(KeyInput, MaxlengthCutsOrRefusesInsertions) {
  open("/max", "<input id=t class=b maxlength=3 value='ab' oninput='rec(event)' "
               "onbeforeinput='rec(event)'>"
               "<input id=u class=b maxlength=4 value='x'>");
  click("t");
  // The limit counts characters, not bytes. "ab" leaves room for one more, so the accented letter
  // goes in and "yz" is cut, although the value is then four bytes long.
  kx_on_im_commit(tab->im_context, "\xC3\xA9yz", tab);
  EXPECT_EQ(value_of("t"), "ab\xC3\xA9");
  EXPECT_EQ(log(), "beforeinput:t,input:t");
  eval("log=[]");
  kx_on_im_commit(tab->im_context, "q", tab);  // full: no change, no event
  EXPECT_EQ(value_of("t"), "ab\xC3\xA9");
  EXPECT_EQ(log(), "");
  // Replacing a selection makes room.
  key(GDK_KEY_Left, GDK_SHIFT_MASK);
  // Shift+Left selected the last character, so this deletes the selection, both of its bytes,
  // rather than the character before the caret.
  key(GDK_KEY_BackSpace);
  EXPECT_EQ(value_of("t"), "ab");
  // The value has changed since the last layout, so the page is laid out again before the next
  // click.
  layout();
  click("u");
  kx_on_im_commit(tab->im_context, "123456", tab);
  // One character was there and the limit is 4, so three of the six typed ones fit.
  EXPECT_EQ(value_of("u"), "x123");
}

TEST_F(KeyInput, ShiftArrowsSelectAndArrowsCollapse) {
  open("/select", "<input id=t class=b value='hello'>");
  click("t");
  // The anchor stays where the selection began, and the caret moves. Two steps left from 5 give
  // caret 3 and anchor 5, which selects "lo".
  key(GDK_KEY_Left, GDK_SHIFT_MASK);
  key(GDK_KEY_Left, GDK_SHIFT_MASK);
  EXPECT_EQ(tab->caret, 3u);
  EXPECT_EQ(tab->anchor, 5u);
  // With a selection, a plain Left only collapses it to its left edge; the caret stays at 3 and
  // does not go on to 2.
  key(GDK_KEY_Left);
  EXPECT_EQ(tab->caret, 3u);
  EXPECT_EQ(tab->anchor, 3u);
  key(GDK_KEY_a, GDK_CONTROL_MASK);
  EXPECT_EQ(tab->caret, 5u);
  EXPECT_EQ(tab->anchor, 0u);
  // Collapses to the right edge in the same way.
  key(GDK_KEY_Right);
  EXPECT_EQ(tab->caret, 5u);
  EXPECT_EQ(tab->anchor, 5u);
  // Control steps by word; the value is a single word, so the caret goes from 5 straight to 0.
  key(GDK_KEY_Left, GDK_CONTROL_MASK);
  EXPECT_EQ(tab->caret, 0u);
  // Shift keeps the anchor at 0 while End moves the caret, so the whole word is selected again.
  key(GDK_KEY_End, GDK_SHIFT_MASK);
  EXPECT_EQ(tab->caret, 5u);
  EXPECT_EQ(tab->anchor, 0u);
  // Typed text goes in at the caret; the selection stays in place.
  kx_on_im_commit(tab->im_context, "!", tab);
  EXPECT_EQ(value_of("t"), "hello!");
}

TEST_F(KeyInput, EnterLeavesASingleLineInputAndBreaksATextarea) {
  open("/enter", "<input id=t class=b value='x' onblur='rec(event)'>"
                 "<textarea id=area style='display:block;width:200px;height:60px'>ab</textarea>");
  click("t");
  // The input takes the key and gives up the focus; a line break cannot go into a single-line
  // value.
  EXPECT_TRUE(key(GDK_KEY_Return));
  EXPECT_EQ(tab->focused, nullptr);
  EXPECT_EQ(log(), "blur:t");
  layout();
  click("area");
  ASSERT_STREQ(focused_id(), "area");
  // Moves the caret from the end to between "a" and "b", so the test shows that the break goes in
  // at the caret and not at the end.
  key(GDK_KEY_Left);
  EXPECT_TRUE(key(GDK_KEY_Return));
  EXPECT_EQ(value_of("area"), "a\nb");
  EXPECT_STREQ(focused_id(), "area");
  EXPECT_TRUE(key(GDK_KEY_Escape));
  EXPECT_EQ(tab->focused, nullptr);
}

TEST_F(KeyInput, UpAndDownStepANumberInput) {
  open("/number", "<input id=n type=number step=0.5 class=b oninput='rec(event)' "
                  "onchange='rec(event)'>"
                  "<input id=m type=number max=0.2 class=b value=''>"
                  "<input id=k type=number step=-3 min=4 class=b value='1'>");
  click("n");
  // An empty value counts as 0, so one step of 0.5 gives "0.5", with the caret behind its third
  // byte.
  EXPECT_TRUE(key(GDK_KEY_Up));
  EXPECT_EQ(value_of("n"), "0.5");
  EXPECT_EQ(tab->caret, 3u);
  EXPECT_TRUE(key(GDK_KEY_Down));
  // From 0.5 the two steps go through 0 to -0.5, since no min stops them.
  EXPECT_TRUE(key(GDK_KEY_Down));
  EXPECT_EQ(value_of("n"), "-0.5");
  // Each step fires input and change at once; the change does not wait for a blur.
  EXPECT_EQ(log(), "input:n,change:n,input:n,change:n,input:n,change:n");
  layout();
  click("m");
  // Without a step attribute the step is 1, so 0 would become 1, and max cuts that to 0.2.
  key(GDK_KEY_Up);
  EXPECT_EQ(value_of("m"), "0.2");
  layout();
  click("k");
  // With the step of 1 the sum is 1 - 1 = 0, which lies below the min of 4.
  key(GDK_KEY_Down);  // a step of 1 in place of -3, raised to min
  EXPECT_EQ(value_of("k"), "4");
}

TEST_F(KeyInput, NumberStepsWriteAPointUnderACommaLocale) {
  open("/comma", "<input id=n type=number step=0.25 value='1.5' class=b>");
  click("n");
  // Made after the page has been opened and focused, so that only the key step below runs under
  // it.
  kx_comma_locale comma;
  KX_NEED_COMMA_LOCALE(comma);
  // 1.5 + 0.25 must be written as "1.75". Formatting that follows the locale would write "1,75",
  // which is no valid value for a number input.
  key(GDK_KEY_Up);
  EXPECT_EQ(value_of("n"), "1.75");
}

TEST_F(KeyInput, ChangeOnBlurOnlyWhenTheValueDiffersFromTheValueAtFocus) {
  open("/change", "<input id=t class=b value='abc' onchange='rec(event)' onblur='rec(event)'>"
                  "<input id=u class=b>");
  // Focusing notes the value "abc"; the blur later compares against that, not against whether a
  // key was pressed.
  click("t");
  key(GDK_KEY_BackSpace);
  kx_on_im_commit(tab->im_context, "d", tab);
  key(GDK_KEY_BackSpace);
  kx_on_im_commit(tab->im_context, "c", tab);
  // Four edits have passed, but the value is "abc" again, so only blur may fire.
  kx_window_set_focused_input(tab, by_id("u"));
  EXPECT_EQ(log(), "blur:t");
  eval("log=[]");
  // Focusing again takes a new value to compare with. This time the text ends as "abd", so change
  // fires, and it comes before blur.
  kx_window_set_focused_input(tab, by_id("t"));
  key(GDK_KEY_BackSpace);
  kx_on_im_commit(tab->im_context, "d", tab);
  kx_window_set_focused_input(tab, NULL);
  EXPECT_EQ(log(), "change:t,blur:t");
}

TEST_F(KeyInput, PasteInsertsAtTheCaretWithLineBreaksAsSpaces) {
  open("/paste", "<input id=t class=b maxlength=6 value='ab'>");
  click("t");
  // Both kinds of line break become spaces, which gives "1 2 3456". The input already holds two of
  // its six characters, so only the first four, "1 2 ", go in.
  gdk_clipboard_set_text(gtk_widget_get_clipboard(tab->drawing_area), "1\n2\r3456");
  EXPECT_TRUE(key(GDK_KEY_v, GDK_CONTROL_MASK));
  // A local copy, so that the lambda can capture the tab without capturing the fixture.
  kx_window *t = tab;
  // The clipboard is read asynchronously: the key is handled at once, and the text arrives in a
  // later turn of the main loop.
  ASSERT_TRUE(wait_until([t] { return strlen(kx_node_editable_value(t->focused)) > 2; }));
  EXPECT_EQ(value_of("t"), "ab1 2 ");
}

TEST_F(KeyInput, CopyAndCutTakeTheSelectedBytes) {
  open("/cut", "<input id=t class=b value='hello'>");
  click("t");
  key(GDK_KEY_Left, GDK_SHIFT_MASK);
  key(GDK_KEY_Left, GDK_SHIFT_MASK);
  // The selection covers bytes 3 to 5, so "lo" goes to the clipboard and "hel" remains.
  EXPECT_TRUE(key(GDK_KEY_x, GDK_CONTROL_MASK));
  EXPECT_EQ(value_of("t"), "hel");
  std::string copied;
  // The callback writes into `copied`, which therefore has to outlive the read; the wait below
  // sees to that.
  gdk_clipboard_read_text_async(gtk_widget_get_clipboard(tab->drawing_area), NULL,
                                [](GObject *source, GAsyncResult *result, gpointer data) {
                                  // NULL turns into "(none)", so a failed read ends the wait at
                                  // once and shows up in the comparison instead of as a timeout.
                                  char *text = gdk_clipboard_read_text_finish(
                                      GDK_CLIPBOARD(source), result, NULL);
                                  *(std::string *)data = text ? text : "(none)";
                                  g_free(text);
                                },
                                &copied);
  ASSERT_TRUE(wait_until([&copied] { return !copied.empty(); }));
  EXPECT_EQ(copied, "lo");
}

// ---------------------------------------------------------------------------
// Caret painting
// ---------------------------------------------------------------------------

// The columns of the tab's drawn picture that hold a pixel close to pure
// red (the caret colour of the page below) between rows y0 and y1, written
// as a string of '#' and '.' from x = 0 to `width`.
std::string red_columns(kx_window *tab, int width, int height, int y0, int y1) {
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t *cr = cairo_create(s);
  // Paints through the tab's own draw function into a picture in memory, so nothing needs to be
  // read back from the screen.
  kx_draw_render(tab->drawing_area, cr, width, height, tab);
  cairo_destroy(cr);
  // Cairo wants a flush before the pixels are read directly.
  cairo_surface_flush(s);
  std::string row(width, '.');
  const unsigned char *data = cairo_image_surface_get_data(s);
  for (int y = y0; y < y1 && y < height; y++)
    for (int x = 0; x < width; x++) {
      // A row takes the surface's stride in bytes, which may be more than width * 4. Each pixel is
      // one 32-bit word with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
      uint32_t p =
          *(const uint32_t *)(data + (size_t)y * cairo_image_surface_get_stride(s) + x * 4);
      int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      // Leaves room for soft edges: red drawn over white passes once it covers more than about 57
      // percent of the pixel, since 255 * 0.43 is about 110. Blue text fails on both red and blue.
      if (r > 150 && g < 110 && b < 110) row[x] = '#';
    }
  cairo_surface_destroy(s);
  return row;
}

// The first red column, or -1.
int caret_column(const std::string &row) {
  size_t at = row.find('#');
  return at == std::string::npos ? -1 : (int)at;
}

// An input, a textarea and an editable block, each in a band of 50 px.
TEST_F(KeyInput, TheCaretIsDrawnAtItsOffsetInTheFocusedControlWhileVisible) {
  // The letters are blue, so that only the caret can count as red. Each block is cut to a height
  // of 50 px, which keeps its picture inside its own band.
  open("/caret", "<style>.c{caret-color:rgb(255,0,0);color:rgb(0,0,255);font-size:20px}"
                 "div{height:50px;overflow:hidden}</style>"
                 "<div><input id=t class=c value='mmmmmm'></div>"
                 "<div><textarea id=area class=c rows=1>mmmmmm</textarea></div>"
                 "<div id=edit class=c contenteditable>mmmmmm</div>"
                 "<div><input id=empty class=c></div>");
  const char *ids[] = {"t", "area", "edit"};
  const int width = 400, height = 200;
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(ids[i]);
    // The ids stand in the order of the markup, so control i lies in rows 50 * i to 50 * i + 50.
    // The empty input has the fourth band, 150 to 200.
    const int y0 = 50 * i, y1 = 50 * i + 50;
    kx_window_set_focused_input(tab, by_id(ids[i]));
    ASSERT_STREQ(focused_id(), ids[i]);
    // Focusing puts the caret behind the last letter, so this column marks the end of the text.
    int end_x = caret_column(red_columns(tab, width, height, y0, y1));
    ASSERT_GE(end_x, 0);
    // Hidden in the blink's off phase.
    tab->caret_visible = 0;
    EXPECT_EQ(caret_column(red_columns(tab, width, height, y0, y1)), -1);
    // Home moves it to the start of the text, six wide letters to the left.
    key(GDK_KEY_Home);
    // Moving the caret also makes it visible again. Otherwise the next picture would show none, as
    // the off phase was set by hand above.
    ASSERT_EQ(tab->caret_visible, 1);
    int start_x = caret_column(red_columns(tab, width, height, y0, y1));
    ASSERT_GE(start_x, 0);
    // Allows for at least 10 px per "m" at a font size of 20 px, so the distance must be more than
    // 60 px.
    EXPECT_GT(end_x - start_x, 6 * 10) << start_x << " " << end_x;
    // A selection made forwards keeps the caret at its moving end.
    key(GDK_KEY_End, GDK_SHIFT_MASK);
    ASSERT_EQ(tab->anchor, 0u);
    // The anchor is still at 0, so a caret drawn at the wrong end of the selection would appear
    // near start_x.
    EXPECT_NEAR(caret_column(red_columns(tab, width, height, y0, y1)), end_x, 2) << start_x;
  }
  // An empty input shows its caret at the start of its text.
  kx_window_set_focused_input(tab, by_id("empty"));
  EXPECT_GE(caret_column(red_columns(tab, width, height, 150, 200)), 0);
}

// ---------------------------------------------------------------------------
// Focus and key events
// ---------------------------------------------------------------------------

TEST_F(KeyInput, TabMovesFocusWithPositiveTabIndexesFirst) {
  // The markup order is i0, i2, btn, i1. Positive indexes come first in rising order, i1 and then
  // i2; the controls without an index follow in markup order, i0 and then btn.
  open("/tabs", "<input id=i0 class=b onfocus='rec(event)'>"
                "<input id=i2 class=b tabindex=2 onfocus='rec(event)'>"
                "<button id=btn class=b onfocus='rec(event)'>b</button>"
                "<input id=i1 class=b tabindex=1 onfocus='rec(event)'>");
  EXPECT_TRUE(key(GDK_KEY_Tab));
  EXPECT_STREQ(focused_id(), "i1");
  EXPECT_TRUE(key(GDK_KEY_Tab));
  EXPECT_STREQ(focused_id(), "i2");
  EXPECT_TRUE(key(GDK_KEY_Tab));
  EXPECT_STREQ(focused_id(), "i0");
  // A button takes the page's focus, not the text focus.
  EXPECT_TRUE(key(GDK_KEY_Tab));
  EXPECT_EQ(tab->focused, nullptr);
  EXPECT_EQ(eval("document.activeElement.id"), "btn");
  // Shift+Tab arrives as a keyval of its own. The step back has to start from the page's active
  // element, because tab->focused is NULL while the button has the focus.
  EXPECT_TRUE(key(GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK));
  EXPECT_STREQ(focused_id(), "i0");
  EXPECT_EQ(log(), "focus:i1,focus:i2,focus:i0,focus:btn,focus:i0");
}

TEST_F(KeyInput, KeysReachThePageWithKeyCodeAndKeyCode) {
  // With nothing focused, the key events go to the body and bubble up to this listener on the
  // document.
  open("/keys", "<p>text</p><script>document.addEventListener('keydown',function(e){"
                "log.push(e.type+'/'+e.key+'/'+e.code+'/'+e.keyCode+'/'+e.shiftKey+'/'"
                "+e.target.nodeName);if(e.key==='q')e.preventDefault()})</script>");
  EXPECT_FALSE(key(GDK_KEY_a, kNone));
  EXPECT_TRUE(key(GDK_KEY_q, kNone));  // cancelled: handled
  // Shift changes the key to "A", while code and number stay those of the same physical key.
  EXPECT_FALSE(key(GDK_KEY_A, GDK_SHIFT_MASK));
  EXPECT_EQ(log(), "keydown/a/KeyA/65/false/BODY,keydown/q/KeyQ/81/false/BODY,"
                   "keydown/A/KeyA/65/true/BODY");
  // Escape closes an open modal dialog before the page sees the key; with
  // none open it reaches the page.
  eval("log=[];var d=document.createElement('dialog');document.body.appendChild(d);"
       "d.showModal()");
  // Makes sure that the dialog is really open; otherwise the Escape below would have nothing to
  // close.
  ASSERT_EQ(eval("String(d.open)"), "true");
  EXPECT_TRUE(kx_on_drawing_key_pressed(NULL, GDK_KEY_Escape, 0, kNone, tab));
  EXPECT_EQ(eval("String(d.open)"), "false");
  EXPECT_EQ(log(), "");
  EXPECT_FALSE(kx_on_drawing_key_pressed(NULL, GDK_KEY_Escape, 0, kNone, tab));
  EXPECT_EQ(log(), "keydown/Escape/Escape/27/false/BODY");
}

TEST_F(KeyInput, FocusedInputOfADroppedPageIsNeverTouched) {
  open("/stale", "<input id=t class=b value='keep'>"
                 "<script>document.addEventListener('keydown',function(e){"
                 "log.push('key:'+e.target.nodeName)})</script>");
  // A node of another document, freed before the next key: the tab must
  // neither edit it nor fire at it.
  kx_node *other = kx_html_parse("<input id=gone value=x>", -1);
  // Plants a pointer that the tab did not get from its own page and that dangles after the free
  // below. The key handler must find out that it is not in the page's tree before it reads the
  // node.
  tab->focused = kx_node_find_by_id(other, "gone");
  // Allocated with GLib because the tab takes it over: dropping the focus clears this field as
  // well.
  tab->value_at_focus = g_strdup("x");
  kx_node_free(other);
  EXPECT_FALSE(key(GDK_KEY_BackSpace));
  EXPECT_EQ(tab->focused, nullptr);
  EXPECT_EQ(tab->value_at_focus, nullptr);
  // With the stale focus dropped, the Backspace is an ordinary page key and goes to the body.
  EXPECT_EQ(log(), "key:BODY");
  // An input the page removed is dropped the same way, without events.
  click("t");
  ASSERT_STREQ(focused_id(), "t");
  // The script keeps the removed input in a variable, so its value can still be read after the
  // commit.
  eval("window.removed=document.getElementById('t');removed.remove();log=[]");
  kx_on_im_commit(tab->im_context, "z", tab);
  EXPECT_EQ(tab->focused, nullptr);
  // The late commit has changed nothing, although the node still exists.
  EXPECT_EQ(eval("removed.value"), "keep");
  kx_window_set_focused_input(tab, NULL);
  EXPECT_EQ(log(), "");
}

TEST_F(KeyInput, ControlASelectsThePageTextWithoutAFocusedInput) {
  open("/all", "<p id=p>Some page text</p>");
  EXPECT_TRUE(key(GDK_KEY_a, GDK_CONTROL_MASK));
  EXPECT_EQ(kx_selection_has_range(&tab->selection), 1);
  // Returns a new string, which the caller frees.
  char *text = kx_selection_collect_text(tab->root, &tab->selection);
  EXPECT_STREQ(text, "Some page text");
  g_free(text);
  // Scripts must see the same selection as the tab. The fallback gives an empty string, so a page
  // without getSelection fails the comparison.
  EXPECT_EQ(eval("String(document.getSelection ? document.getSelection() : '')"),
            "Some page text");
}

// ---------------------------------------------------------------------------
// Key scrolling
// ---------------------------------------------------------------------------

TEST_F(KeyInput, KeysScrollThePageWithinItsRange) {
  open("/scroll", "<div style='display:block;height:5000px'></div>");
  // Space and the page keys move by the page increment, 450, and the arrows by three steps, 3 * 20
  // = 60. The range ends at 5000 - 500 = 4500, and a target outside it is cut: Page Up from 100
  // stops at 0. A key that cannot move the view counts as not handled.
  struct row {
    double from;
    guint keyval;
    GdkModifierType state;
    int handled;
    double to;
  } rows[] = {
      {0, GDK_KEY_space, kNone, 1, 450},
      {900, GDK_KEY_space, GDK_SHIFT_MASK, 1, 450},
      {900, GDK_KEY_Page_Up, kNone, 1, 450},
      {100, GDK_KEY_Page_Up, kNone, 1, 0},
      {0, GDK_KEY_Page_Down, kNone, 1, 450},
      {0, GDK_KEY_Down, kNone, 1, 60},
      {100, GDK_KEY_Up, kNone, 1, 40},
      {100, GDK_KEY_Up, GDK_CONTROL_MASK, 0, 100},
      {100, GDK_KEY_Home, kNone, 1, 0},
      {100, GDK_KEY_End, kNone, 1, 4500},
      {4500, GDK_KEY_space, kNone, 0, 4500},  // at the bottom: not handled
      {0, GDK_KEY_Up, kNone, 0, 0},
      {100, GDK_KEY_Tab, kNone, 0, 100},  // nothing focusable: Tab scrolls nothing
      {100, GDK_KEY_x, kNone, 0, 100},
  };
  // The adjustment is set up anew for each row, so no row depends on where the one before it
  // ended.
  for (const row &r : rows) {
    // page 500, step 20, range 0..5000
    gtk_adjustment_configure(tab->vadjustment, r.from, 0, 5000, 20, 450, 500);
    EXPECT_EQ(kx_on_drawing_key_pressed(NULL, r.keyval, 0, r.state, tab), r.handled)
        << gdk_keyval_name(r.keyval) << " from " << r.from;
    EXPECT_EQ(gtk_adjustment_get_value(tab->vadjustment), r.to)
        << gdk_keyval_name(r.keyval) << " from " << r.from;
  }
  // A step increment of 0 counts as 40.
  gtk_adjustment_configure(tab->vadjustment, 0, 0, 5000, 0, 450, 500);
  // Calls the scrolling function directly, without the page's key events. Three steps of 40 make
  // 120.
  EXPECT_EQ(kx_window_key_scroll(tab, GDK_KEY_Down, kNone), 1);
  EXPECT_EQ(gtk_adjustment_get_value(tab->vadjustment), 120);
}

TEST_F(KeyInput, AFocusedInputKeepsItsKeysFromScrolling) {
  open("/noscroll", "<input id=t class=b><div style='display:block;height:5000px'></div>");
  click("t");
  // Gives the view room to scroll; with an empty range, staying at 0 would prove nothing.
  gtk_adjustment_configure(tab->vadjustment, 0, 0, 5000, 20, 450, 500);
  // Without the focused input this key would move the view to 450. The input has no use for it
  // either, so it counts as not handled.
  EXPECT_FALSE(kx_on_drawing_key_pressed(NULL, GDK_KEY_Page_Down, 0, kNone, tab));
  EXPECT_EQ(gtk_adjustment_get_value(tab->vadjustment), 0);
}

}  // namespace
