// Form controls of a page in a tab: submission by GET, POST and dialog
// (what reaches a loopback server, with which Origin and Referer), the
// option list of a select, reset, validation, and the file chooser, whose
// choice is the only way a file gets uploaded.
#include <glib/gstdio.h>

#include <string>
#include <vector>

#include "tests/shell/tab_fixture.h"

namespace {

using kx_gui_test::wait_until;

// The tests share one pattern: html() puts pages on the loopback server srv, open_page() loads one
// in a tab, and the form is driven through kx_window_maybe_submit_form() on a node found by id.
// What arrived is then read back from srv, and what the page's scripts saw is read through eval().
class ShellForms : public kx_tab_test {};

// What the test's file chooser was asked to show, and the record it must
// complete.
struct chooser_call {
  // Goes up with each showing, so a test can tell that a chooser came up exactly once, or not at
  // all.
  int count = 0;
  std::string title;
  // A test hands this back to kx_file_chooser_finish(), with a file for a choice or NULL for a
  // cancel. The next showing overwrites it.
  kx_file_chooser_record *record = nullptr;
};
// The shower's signature has no room for test data, so what it saw passes through this global. It
// has to be reset before a count is taken.
chooser_call g_chooser;

// Puts nothing on screen and returns without an answer, as a dialog still waiting for its user
// would. The test can therefore change the page between the showing and kx_file_chooser_finish().
void test_show_chooser(GtkWindow *parent, const char *title, GtkFileFilter *filter,
                       kx_file_chooser_record *record) {
  (void)parent, (void)filter;
  g_chooser.count++;
  // A std::string must not be built from NULL, so a missing title is kept as an empty one.
  g_chooser.title = title ? title : "";
  g_chooser.record = record;
}

// Opens the chooser for `input` through the test shower and answers it
// with the file at `path`.
void choose_file(kx_window *tab, kx_node *input, const std::string &path) {
  // Clears the count of earlier calls; otherwise the check for exactly one showing would fail on
  // the second use.
  g_chooser = chooser_call();
  kx_file_chooser_set_show(test_show_chooser);
  kx_window_open_file_chooser(tab, input);
  // The shower runs inside the open call, so it can be taken out here. The answer travels through
  // the record, not through the shower.
  kx_file_chooser_set_show(NULL);
  // In a helper, a failed ASSERT returns from the helper only, not from the calling test. Here it
  // keeps finish() from being called with a null record.
  ASSERT_EQ(g_chooser.count, 1);
  GFile *file = g_file_new_for_path(path.c_str());
  // The helper keeps its own reference to the file across this call and drops it afterwards.
  kx_file_chooser_finish(g_chooser.record, file);
  g_object_unref(file);
}

// XDG_CACHE_HOME must be set, because its value starts a std::string. The length of -1 makes GLib
// measure the content up to its terminating zero, so the content cannot hold zero bytes itself.
std::string temp_file(const char *name, const char *content) {
  std::string path = std::string(g_getenv("XDG_CACHE_HOME")) + "/" + name;
  g_file_set_contents(path.c_str(), content, -1, NULL);
  return path;
}

// Copies by length rather than up to a zero byte, so binary parts of an upload survive. A request
// without a body gives an empty string.
std::string body_of(kx_test_http *srv, int index) {
  size_t length = 0;
  const char *body = kx_test_http_request_body(srv, index, &length);
  return body ? std::string(body, length) : std::string();
}

// Turns a missing header into "", so the result can go straight into string comparisons. Expecting
// "" therefore means that the header is absent or empty.
const char *header(kx_test_http *srv, int index, const char *name) {
  const char *value = kx_test_http_request_header(srv, index, name);
  return value ? value : "";
}

// ---------------------------------------------------------------------------
// GET
// ---------------------------------------------------------------------------

TEST_F(ShellForms, EnterInATextFieldSubmitsItsFormByGetWithThePageAsInitiator) {
  struct get_case {
    const char *action;    // the form's action
    const char *expected;  // the request target that must arrive
  };
  // The pairs are the same in each row: "a b" is sent as a+b, the two UTF-8 bytes C3 A9 as %C3%A9,
  // and the disabled field is left out.
  const get_case cases[] = {
      {"/got-a", "/got-a?q=a+b&r=%C3%A9"},
      // A query already there: the pairs follow "&"; a fragment goes.
      {"/got-b?x=1#frag", "/got-b?x=1&q=a+b&r=%C3%A9"},
      // No action: the page itself.
      {"", "/get-page-c?q=a+b&r=%C3%A9"},
  };
  char page_path[32];
  for (size_t i = 0; i < G_N_ELEMENTS(cases); i++) {
    SCOPED_TRACE(cases[i].action);
    // The letter comes from the row's index: 0 gives "a" and 2 gives "c". The third row expects
    // /get-page-c, so moving the rows would break it.
    g_snprintf(page_path, sizeof page_path, "/get-page-%c", (char)('a' + i));
    html("/got-a", "<p>got</p>");
    html("/got-b", "<p>got</p>");
    // No submit button: Enter in the field submits all the same.
    html(page_path, std::string("<form action='") + cases[i].action +
                        "'><input id=q name=q value='a b'><input name=r value='\xC3\xA9'>"
                        "<input name=off disabled value=no></form>");
    kx_window *tab = open_page(page_path);
    ASSERT_NE(tab, nullptr);
    std::string page = url(page_path);
    // Taken before the submission, so that wait_request() can tell the new request from the one
    // that loaded the page. It gives the request's index, or a negative number if none came.
    int before = kx_test_http_request_count(srv);
    kx_window_maybe_submit_form(tab, by_id(tab, "q"));
    int at = wait_request(before, cases[i].expected);
    ASSERT_GE(at, 0);
    EXPECT_STREQ(kx_test_http_request_target(srv, at), cases[i].expected);
    EXPECT_STREQ(kx_test_http_request_method(srv, at), "GET");
    // The page asked: a same-origin Referer naming it, and no Origin line
    // for a GET.
    EXPECT_EQ(std::string(header(srv, at, "Referer")), page);
    EXPECT_STREQ(header(srv, at, "Sec-Fetch-Site"), "same-origin");
    EXPECT_STREQ(header(srv, at, "Origin"), "");
    EXPECT_EQ(std::string(kx_window_current_url(tab)), url(cases[i].expected));
    // Ends the round, so that the next row starts with a new tab. The loop goes on using srv
    // without a SetUp() of its own, and gtest calls TearDown() again after the body, so TearDown()
    // must bear both.
    TearDown();
  }
}

// ---------------------------------------------------------------------------
// POST
// ---------------------------------------------------------------------------

TEST_F(ShellForms, CrossSiteMultipartPostCarriesTheSubmittingPageAsOriginAndReferer) {
  std::string upload = temp_file("upload.txt", "FILE-BYTES-7");
  // "localhost" is another site than "127.0.0.1": the action is cross-site.
  std::string action =
      "http://localhost:" + std::to_string(kx_test_http_port(srv)) + "/post-sink";
  // One server plays both sites: the page is opened under the server's base URL, while the action
  // reaches the same port under the name localhost. That is why srv records both requests.
  html("/post-sink", "<p id=done>posted</p>");
  html("/post-page", "<form method=post enctype=multipart/form-data action='" + action +
                         "'><input name=note value=hello><input id=f type=file name=up>"
                         "<button id=go name=b value=v>Go</button></form>");
  kx_window *tab = open_page("/post-page");
  ASSERT_NE(tab, nullptr);
  std::string page = url("/post-page");
  choose_file(tab, by_id(tab, "f"), upload);
  EXPECT_EQ(g_chooser.title, "Choose file to upload");
  int before = kx_test_http_request_count(srv);
  // The button is the submitter, so its own pair b=v has to join the fields in the body.
  kx_window_maybe_submit_form(tab, by_id(tab, "go"));
  // The action URL is the current entry at once, the page's entry before it.
  ASSERT_EQ(tab->history_index, 1);
  // Read with no wait in between: the history entry and the busy flag are set by the submitting
  // call itself, before the server has answered.
  EXPECT_EQ(std::string(kx_window_current_url(tab)), action);
  EXPECT_EQ(std::string((const char *)tab->history->pdata[0]), page);
  EXPECT_TRUE(tab->busy);
  int at = wait_request(before, "/post-sink");
  ASSERT_GE(at, 0);
  EXPECT_STREQ(kx_test_http_request_method(srv, at), "POST");
  // The server learns the submitting page's origin, never its own.
  EXPECT_STREQ(header(srv, at, "Origin"), kx_test_http_base_url(srv));
  EXPECT_STREQ(header(srv, at, "Sec-Fetch-Site"), "cross-site");
  // Only the start is compared, which fits both a Referer cut down to the origin and one with the
  // page's full address.
  EXPECT_TRUE(g_str_has_prefix(header(srv, at, "Referer"), kx_test_http_base_url(srv)));
  std::string type = header(srv, at, "Content-Type");
  ASSERT_TRUE(g_str_has_prefix(type.c_str(), "multipart/form-data; boundary="));
  // Takes the rest of the header value, so it relies on the boundary being unquoted and the last
  // parameter.
  std::string boundary = type.substr(strlen("multipart/form-data; boundary="));
  std::string body = body_of(srv, at);
  // The blank line follows the name directly, so a plain field's part carries no header after its
  // Content-Disposition.
  EXPECT_NE(body.find("name=\"note\"\r\n\r\nhello\r\n"), std::string::npos) << body;
  EXPECT_NE(body.find("name=\"b\"\r\n\r\nv\r\n"), std::string::npos) << body;
  EXPECT_NE(body.find("filename=\"upload.txt\""), std::string::npos) << body;
  EXPECT_NE(body.find("FILE-BYTES-7"), std::string::npos) << body;
  // The closing line is two dashes, the boundary, two dashes and CR LF, which makes six bytes more
  // than the boundary. Nothing may follow it.
  EXPECT_EQ(body.substr(body.size() - boundary.size() - 6), "--" + boundary + "--\r\n");
  // The answer becomes the tab's page.
  ASSERT_TRUE(wait_until([&] { return loaded(tab) && by_id(tab, "done"); }));
}

// The form names no enctype, so the chosen file alone must switch the body to multipart; a
// urlencoded body could carry no file content. The form has no button either, and the text field
// triggers the submission.
TEST_F(ShellForms, PostWithAChosenFileIsMultipartWithoutEnctype) {
  std::string upload = temp_file("plain.txt", "PLAIN-9");
  html("/post2-sink", "<p>ok</p>");
  html("/post2-page",
       "<form method=POST action=/post2-sink><input id=f type=file name=up>"
       "<input id=t name=t value=x></form>");
  kx_window *tab = open_page("/post2-page");
  ASSERT_NE(tab, nullptr);
  choose_file(tab, by_id(tab, "f"), upload);
  int before = kx_test_http_request_count(srv);
  kx_window_maybe_submit_form(tab, by_id(tab, "t"));
  int at = wait_request(before, "/post2-sink");
  ASSERT_GE(at, 0);
  EXPECT_TRUE(g_str_has_prefix(header(srv, at, "Content-Type"), "multipart/form-data; boundary="));
  EXPECT_NE(body_of(srv, at).find("PLAIN-9"), std::string::npos);
  // Same origin: the Origin line still names the page.
  EXPECT_STREQ(header(srv, at, "Origin"), kx_test_http_base_url(srv));
}

// ---------------------------------------------------------------------------
// Files come only from the chooser
// ---------------------------------------------------------------------------

TEST_F(ShellForms, AFileNamedByMarkupOrScriptIsNeverUploaded) {
  // The file really exists, so its marker text would show up in the body if one of the page's
  // attempts to name it were taken for a choice.
  std::string secret = temp_file("secret.txt", "SECRET-CONTENT-42");
  html("/file-sink", "<p>ok</p>");
  // Input a names the file in its value attribute, b in a data attribute, and c gets both from a
  // script, which also tries the value property. The try block lets the script go on to the
  // attributes when that assignment throws. The path stands between single quotes unescaped, so it
  // must contain none.
  html("/file-page",
       "<form method=post enctype=multipart/form-data action=/file-sink>"
       "<input id=a type=file name=a value='" + secret + "'>"
       "<input id=b type=file name=b data-kx-file-path='" + secret + "'>"
       "<input id=c type=file name=c>"
       "<button id=go>Go</button></form>"
       "<script>var c = document.getElementById('c');"
       "try { c.value = '" + secret + "'; } catch (e) {}"
       "c.setAttribute('data-kx-file-path', '" + secret + "');"
       "c.setAttribute('value', '" + secret + "');</script>");
  kx_window *tab = open_page("/file-page");
  ASSERT_NE(tab, nullptr);
  // Checked before submitting, so a failure here points at the input that took the path, not
  // merely at the body.
  for (const char *id : {"a", "b", "c"}) EXPECT_FALSE(kx_form_file_has_choice(by_id(tab, id)));
  int before = kx_test_http_request_count(srv);
  kx_window_maybe_submit_form(tab, by_id(tab, "go"));
  int at = wait_request(before, "/file-sink");
  ASSERT_GE(at, 0);
  std::string body = body_of(srv, at);
  EXPECT_EQ(body.find("SECRET-CONTENT-42"), std::string::npos) << body;
  // An input without a choice still sends its part, with an empty filename.
  EXPECT_NE(body.find("name=\"a\"; filename=\"\""), std::string::npos) << body;
  EXPECT_NE(body.find("name=\"c\"; filename=\"\""), std::string::npos) << body;
}

// Four rounds share one page and one event log: a real choice, a cancel, an input removed while
// the chooser is open, and a page dropped while it is open. Only the first may change an input or
// fire events, so the log has to stay as the first round left it.
TEST_F(ShellForms, TheChooserSetsTheFileOnlyWhileItsInputIsInTheTabsDocument) {
  std::string chosen = temp_file("chosen.txt", "CHOSEN");
  // The listeners sit on the document, so the log also shows that both events bubble up from the
  // input.
  html("/chooser-page",
       "<input id=f type=file accept='image/*, .pdf'><input id=g type=file>"
       "<input id=t name=t>"
       "<script>var log = [];"
       "['input', 'change'].forEach(function (type) {"
       "  document.addEventListener(type, function (e) { log.push(type + ':' + e.target.id); });"
       "});</script>");
  kx_window *tab = open_page("/chooser-page");
  ASSERT_NE(tab, nullptr);
  // A choice fires "input" and "change"; the page sees the name only.
  choose_file(tab, by_id(tab, "f"), chosen);
  EXPECT_TRUE(kx_form_file_has_choice(by_id(tab, "f")));
  EXPECT_EQ(eval(tab, "log.join()"), "input:f,change:f");
  // No slash in the value means that the directory is not shown to scripts.
  EXPECT_EQ(eval(tab, "document.getElementById('f').value.indexOf('/')"), "-1");
  EXPECT_TRUE(tab->script_modified);
  // Cancelled: nothing changes.
  g_chooser = chooser_call();
  // The shower now stays installed for the rest of the test, and g_chooser.count adds up over the
  // rounds.
  kx_file_chooser_set_show(test_show_chooser);
  kx_window_open_file_chooser(tab, by_id(tab, "g"));
  ASSERT_EQ(g_chooser.count, 1);
  kx_file_chooser_finish(g_chooser.record, NULL);
  EXPECT_FALSE(kx_form_file_has_choice(by_id(tab, "g")));
  // Removed from the document meanwhile: the answer is dropped.
  kx_node *g = by_id(tab, "g");
  // The node is fetched before the removal, because by_id() could not find it afterwards. Removing
  // detaches it without freeing it, so g can still be read below.
  kx_window_open_file_chooser(tab, g);
  kx_file_chooser_record *record = g_chooser.record;
  eval(tab, "document.getElementById('g').remove(); 1");
  // One file object serves this round and the next, so it is released only after the last answer.
  GFile *file = g_file_new_for_path(chosen.c_str());
  kx_file_chooser_finish(record, file);
  EXPECT_FALSE(kx_form_file_has_choice(g));
  EXPECT_EQ(eval(tab, "log.join()"), "input:f,change:f");
  // The page dropped (its nodes freed) before the answer: dropped too.
  kx_window_open_file_chooser(tab, by_id(tab, "f"));
  record = g_chooser.record;
  // Frees the nodes while the record is still open, so finish() has to notice that the input is
  // gone without reading it. The page's script context goes as well, which is why the last eval()
  // has no log to return.
  kx_window_clear_cache(tab);
  kx_file_chooser_finish(record, file);
  g_object_unref(file);
  // Not a file input: no chooser.
  kx_window_open_file_chooser(tab, by_id(tab, "t"));
  kx_file_chooser_set_show(NULL);
  // The counter was cleared before the cancelled round. That round, the removed input and the
  // dropped page opened one chooser each.
  EXPECT_EQ(g_chooser.count, 3);
  EXPECT_EQ(eval(tab, "log.join()"), "<no script context>");
}

TEST_F(ShellForms, AcceptBecomesOneFilterOfPatternsAndMimeTypes) {
  KX_REQUIRE_GTK();
  // The list mixes stray spaces, an empty entry and a word that is neither a MIME type nor an
  // extension.
  GtkFileFilter *filter = kx_file_filter_for_accept(" image/* , .pdf,, bogus ");
  ASSERT_NE(filter, nullptr);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), " image/* , .pdf,, bogus ");
  GVariant *rules = gtk_file_filter_to_gvariant(filter);
  // FALSE leaves out type annotations; with them the numbers would print as "uint32 1" and the
  // searches below would miss.
  char *text = g_variant_print(rules, FALSE);
  EXPECT_NE(strstr(text, "(1, 'image/*')"), nullptr) << text;
  EXPECT_NE(strstr(text, "(0, '*.pdf')"), nullptr) << text;
  // The filter's name holds the whole accept string, "bogus" included, so the search starts at the
  // bracket that opens the list of rules.
  EXPECT_EQ(strstr(strchr(text, '['), "bogus"), nullptr) << text;  // a rule of its own
  g_free(text);
  g_variant_unref(rules);
  g_object_unref(filter);
  // Nothing usable: no filter, so no file is hidden.
  EXPECT_EQ(kx_file_filter_for_accept("bogus"), nullptr);
  EXPECT_EQ(kx_file_filter_for_accept(""), nullptr);
  EXPECT_EQ(kx_file_filter_for_accept(NULL), nullptr);
}

// ---------------------------------------------------------------------------
// Select, reset, validation, dialog
// ---------------------------------------------------------------------------

// The option buttons of an open list, in order.
void collect_buttons(GtkWidget *widget, std::vector<GtkWidget *> &out) {
  // Walks depth first and appends to `out` without clearing it, so a caller that reuses a vector
  // must empty it first.
  for (GtkWidget *child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    // A button is taken whole; its children are not searched.
    if (GTK_IS_BUTTON(child))
      out.push_back(child);
    else
      collect_buttons(child, out);
  }
}

// The options have no value attribute, so the select's value is the option's text. The variable
// cancelReset lets a test switch the cancelling on and off through eval().
const char kSelectPage[] =
    "<form id=form><select id=s name=s><option id=o1>One</option>"
    "<option id=o2 selected>Two</option><optgroup label=g><option id=o3>Three</option>"
    "</optgroup><option id=o4>Four</option></select>"
    "<button id=reset type=reset>Reset</button></form>"
    "<script>var log = [], cancelReset = false;"
    "['input', 'change', 'reset'].forEach(function (type) {"
    "  document.addEventListener(type, function (e) {"
    "    log.push(type + ':' + e.target.id);"
    "    if (type == 'reset' && cancelReset) e.preventDefault();"
    "  });"
    "});</script>";

TEST_F(ShellForms, APickFromTheOptionListFiresChangeAndResetBringsBackTheDefault) {
  html("/select-page", kSelectPage);
  kx_window *tab = open_page("/select-page");
  ASSERT_NE(tab, nullptr);
  kx_node *select = by_id(tab, "s");
  GtkWidget *popover = kx_window_open_select_popover(tab, select, 20, 20);
  ASSERT_NE(popover, nullptr);
  // Keeps the popover alive once it has left its parent, so the check for a missing parent below
  // reads a valid object.
  g_object_ref(popover);
  std::vector<GtkWidget *> buttons;
  collect_buttons(popover, buttons);
  // Breadth-first: the grouped option comes after the direct ones.
  std::vector<std::string> labels;
  for (GtkWidget *b : buttons) labels.push_back(gtk_button_get_label(GTK_BUTTON(b)));
  EXPECT_EQ(labels, (std::vector<std::string>{"One", "Two", "Four", "Three"}));
  // The labels were only EXPECTed, so this stops the test before buttons[3] could read past the
  // end.
  ASSERT_EQ(buttons.size(), 4u);
  // Frameless buttons at the start of the list.
  for (GtkWidget *b : buttons) {
    EXPECT_FALSE(gtk_button_get_has_frame(GTK_BUTTON(b)));
    EXPECT_EQ(gtk_widget_get_halign(b), GTK_ALIGN_START);
  }
  // Index 3 is "Three", the option inside the group. The signal is emitted directly, without a
  // pointer event.
  g_signal_emit_by_name(buttons[3], "clicked");
  EXPECT_EQ(kx_select_chosen_option(select), by_id(tab, "o3"));
  EXPECT_FALSE(kx_option_selected(by_id(tab, "o2")));
  EXPECT_EQ(eval(tab, "log.join()"), "input:s,change:s");
  EXPECT_EQ(eval(tab, "document.getElementById('s').value"), "Three");
  EXPECT_TRUE(tab->script_modified);
  // The popover leaves its parent only after the main loop has run, hence the wait.
  EXPECT_TRUE(wait_until([popover] { return gtk_widget_get_parent(popover) == NULL; }));
  g_object_unref(popover);
  // A cancelled reset keeps the pick; a reset brings back the markup's.
  eval(tab, "cancelReset = true; log = []; 1");
  // A reset button goes through the same function as a submit button.
  kx_window_maybe_submit_form(tab, by_id(tab, "reset"));
  EXPECT_EQ(kx_select_chosen_option(select), by_id(tab, "o3"));
  eval(tab, "cancelReset = false; 1");
  kx_window_maybe_submit_form(tab, by_id(tab, "reset"));
  EXPECT_EQ(kx_select_chosen_option(select), by_id(tab, "o2"));
  // The cancelled reset fired its event too. Neither reset fires "input" or "change".
  EXPECT_EQ(eval(tab, "log.join()"), "reset:form,reset:form");
}

TEST_F(ShellForms, APickForAnOptionThatLeftThePageOnlyClosesTheList) {
  html("/select-page2", kSelectPage);
  kx_window *tab = open_page("/select-page2");
  ASSERT_NE(tab, nullptr);
  // Removed by a script: no change.
  GtkWidget *popover = kx_window_open_select_popover(tab, by_id(tab, "s"), 20, 20);
  std::vector<GtkWidget *> buttons;
  collect_buttons(popover, buttons);
  ASSERT_EQ(buttons.size(), 4u);
  // The open list still has its button for the option, so the click must find out that the option
  // has left the page.
  eval(tab, "document.getElementById('o1').remove(); 1");
  g_signal_emit_by_name(buttons[0], "clicked");
  EXPECT_EQ(eval(tab, "log.join()"), "");
  EXPECT_EQ(kx_select_chosen_option(by_id(tab, "s")), by_id(tab, "o2"));
  // The whole page freed (the page dropped) while the list is open.
  popover = kx_window_open_select_popover(tab, by_id(tab, "s"), 20, 20);
  buttons.clear();
  collect_buttons(popover, buttons);
  // Without the removed first option the order is Two, Four, Three, so buttons[1] below is "Four".
  ASSERT_EQ(buttons.size(), 3u);
  g_object_ref(popover);
  // Frees the options behind the open list; the click that follows may close the list but must not
  // read them.
  kx_window_clear_cache(tab);
  g_signal_emit_by_name(buttons[1], "clicked");
  EXPECT_TRUE(wait_until([popover] { return gtk_widget_get_parent(popover) == NULL; }));
  g_object_unref(popover);
}

TEST_F(ShellForms, InvalidControlsAndCancelledSubmitEventsStopTheSubmission) {
  html("/valid-sink", "<p>ok</p>");
  // Each script flag turns one obstacle on: cancelSubmit cancels the event, and removeForm takes
  // the form out while its event is being handled.
  html("/valid-page",
       "<form id=f action=/valid-sink><input id=need name=need required>"
       "<button id=go>Go</button><button id=skip formnovalidate>Skip</button></form>"
       "<script>var log = [], cancelSubmit = false, removeForm = false;"
       "var form = document.getElementById('f');"
       "document.getElementById('need').addEventListener('invalid', function () {"
       "  log.push('invalid'); });"
       "document.addEventListener('submit', function (e) {"
       "  log.push('submit:' + (e.submitter ? e.submitter.id : ''));"
       "  if (removeForm) form.remove();"
       "  if (cancelSubmit) e.preventDefault(); });</script>");
  kx_window *tab = open_page("/valid-page");
  ASSERT_NE(tab, nullptr);
  int before = kx_test_http_request_count(srv);
  // The required field is empty, so "invalid" fires in place of "submit" and the focus moves to
  // the field.
  kx_window_maybe_submit_form(tab, by_id(tab, "go"));
  EXPECT_EQ(eval(tab, "log.join()"), "invalid");
  EXPECT_EQ(tab->focused, by_id(tab, "need"));
  EXPECT_FALSE(tab->busy);
  eval(tab, "cancelSubmit = true; 1");
  // The formnovalidate button passes over the required check, so this attempt gets as far as the
  // submit event, where the listener cancels it.
  kx_window_maybe_submit_form(tab, by_id(tab, "skip"));
  EXPECT_EQ(eval(tab, "log.join()"), "invalid,submit:skip");
  EXPECT_FALSE(tab->busy);
  EXPECT_EQ(tab->history->len, 1u);
  // A form its own listener took out of the page is not sent.
  eval(tab, "cancelSubmit = false; removeForm = true; 1");
  kx_window_maybe_submit_form(tab, by_id(tab, "skip"));
  EXPECT_EQ(eval(tab, "log.join()"), "invalid,submit:skip,submit:skip");
  EXPECT_FALSE(tab->busy);
  EXPECT_EQ(tab->history->len, 1u);
  // The script's variable kept the removed form, so it can be put back; only then can by_id() find
  // the button again.
  eval(tab, "removeForm = false; document.body.appendChild(form); 1");
  kx_window_maybe_submit_form(tab, by_id(tab, "skip"));
  int at = wait_request(before, "/valid-sink");
  ASSERT_GE(at, 0);
  // The empty field is sent as "need=", and the button has no name, so it adds no pair.
  EXPECT_STREQ(kx_test_http_request_target(srv, at), "/valid-sink?need=");
}

TEST_F(ShellForms, DialogMethodClosesTheDialogWithTheButtonValueAndLoadsNothing) {
  // The button's formmethod overrides the form's method=post and is matched without regard to
  // case.
  html("/dialog-page",
       "<dialog id=d open><form method=post><input id=t name=t>"
       "<button id=ok formmethod=DIALOG value=yes>OK</button></form></dialog>"
       "<script>var log = [];"
       "document.getElementById('d').addEventListener('close', function () {"
       "  log.push('close:' + this.returnValue); });</script>");
  kx_window *tab = open_page("/dialog-page");
  ASSERT_NE(tab, nullptr);
  int before = kx_test_http_request_count(srv);
  kx_window_maybe_submit_form(tab, by_id(tab, "ok"));
  EXPECT_EQ(eval(tab, "log.join()"), "close:yes");
  EXPECT_EQ(kx_element_get_attr(by_id(tab, "d"), "open"), nullptr);
  EXPECT_FALSE(tab->busy);
  EXPECT_EQ(tab->history->len, 1u);
  // The count has not moved, so the submission ended inside the tab.
  EXPECT_EQ(kx_test_http_request_count(srv), before);
  // Other nodes trigger nothing.
  kx_window_maybe_submit_form(tab, by_id(tab, "d"));
  // NULL is accepted and ignored, so callers need not check the node first.
  kx_window_maybe_submit_form(tab, NULL);
  EXPECT_FALSE(tab->busy);
}

}  // namespace
