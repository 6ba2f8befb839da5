// Navigation of a tab on a virtual X server against a loopback server:
// address text, history steps, stop, answers shown as page, error page or
// download, meta refresh, favicon, fragment changes, outdated answers,
// loads started by pages (with the page as initiator) and a tab closed or
// navigated away while its page waits for its scripts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/shell_internal.h"
#include "tests/shell/gui_env.h"
#include "tests/support/http_server.h"

namespace {

using kx_gui_test::wait_until;

// ---------------------------------------------------------------------------
// Address text and names (no window needed)
// ---------------------------------------------------------------------------

TEST(NavigationText, AddressTextBecomesAUrlOrASearch) {
  // The search engine lives in the process-wide config, so the test puts in its own template
  // first; otherwise the expected search URLs below would depend on whatever the config held.
  kx_config_init();
  // The query replaces "%s" percent-encoded and the text after the marker stays: "fish & chips"
  // gives "?q=fish%20%26%20chips&x=1", so an ampersand typed by the user cannot start a new
  // parameter.
  kx_config_set_string(&kx_config_mut()->search_engine, "https://search.test/?q=%s&x=1");
  // A NULL url means the text gives nothing to load, as with NULL, empty or blank text. Where a
  // space stands decides the outcome: "example.org/a b" has it after the host and stays an
  // address, "two words.com" has it before the dot and becomes a search. A tab inside the text is
  // dropped.
  struct Case {
    const char *text, *url;
  } cases[] = {
      {NULL, NULL},
      {"", NULL},
      {" \t\r\n ", NULL},
      {"  example.org \n", "https://example.org"},
      {"exam\tple.org/p\n", "https://example.org/p"},
      {"example.org/a b", "https://example.org/a b"},
      {"two words.com", "https://search.test/?q=two%20words.com&x=1"},
      {"ABOUT:Blank", "ABOUT:Blank"},
      {"about:", "about:"},
      {"localhost:8080", "https://search.test/?q=localhost%3A8080&x=1"},
      {"/etc/hosts", "https:///etc/hosts"},
      {"fish & chips", "https://search.test/?q=fish%20%26%20chips&x=1"},
      {"ftp://files.test/x", "ftp://files.test/x"},
      {"://odd", "://odd"},
      // URLs without "//" keep their text away from the search engine.
      {"data:text/html,<p>secret", "data:text/html,<p>secret"},
      {"DATA:,x.y", "DATA:,x.y"},
      {"mailto:someone@example.org", "mailto:someone@example.org"},
      {"javascript:alert(document.cookie)", "javascript:alert(document.cookie)"},
      {"JavaScript:void(0)", "JavaScript:void(0)"},
  };
  // EXPECT_STREQ takes two NULLs as equal and g_free ignores NULL, so the cases without a URL need
  // no branch of their own.
  for (const Case &c : cases) {
    char *url = kx_normalize_url(c.text);
    EXPECT_STREQ(url, c.url) << (c.text ? c.text : "(null)");
    g_free(url);
  }
  // Without a configured engine the built-in one is used.
  kx_config_set_string(&kx_config_mut()->search_engine, "");
  // Only the scheme and the encoded query are checked, so the built-in engine can change without
  // breaking this test. The NULL check must be fatal, because strstr below would read through the
  // pointer.
  char *fallback = kx_normalize_url("two words");
  ASSERT_NE(fallback, nullptr);
  EXPECT_TRUE(g_str_has_prefix(fallback, "https://")) << fallback;
  EXPECT_NE(strstr(fallback, "two%20words"), nullptr) << fallback;
  g_free(fallback);
}

// The name comes from the header's filename, else from the last path segment of the URL, else it
// is "download". A filename that cleans down to nothing counts as missing: ".." with the URL
// ".../r.zip" gives "r.zip".
TEST(NavigationText, DownloadNamesAreSafeFileNames) {
  std::string long_name;
  for (int i = 0; i < 200; i++) long_name += "\xC3\xA9";  // é, two bytes each
  std::string long_header = "attachment; filename=\"" + long_name + ".txt\"";
  // A URL is split into segments before it is decoded: "/a/%2E%2E%2Fup.bin" has the last segment
  // "%2E%2E%2Fup.bin", which decodes to "../up.bin". The leading dots go and the slash turns into
  // an underscore, leaving "_up.bin". Bytes that are not UTF-8 become one replacement character
  // each, and control characters vanish.
  struct Case {
    const char *disposition, *url, *name;
  } cases[] = {
      {"attachment; filename*=UTF-8''na%C3%AFve%20file.txt", NULL, "na\xC3\xAFve file.txt"},
      {"attachment; filename*=UTF-8'en'a.txt ; x=1", NULL, "a.txt"},
      {"attachment; filename=\"dir/sub\\\\name.txt\"", NULL, "dir_sub__name.txt"},
      {"attachment; filename=plain.zip ; size=3", NULL, "plain.zip"},
      {"attachment; filename*=UTF-8''..%2F..%2F.bashrc", NULL, "_.._.bashrc"},
      {"attachment; filename=\"...hidden\"", NULL, "hidden"},
      {"attachment; filename*=UTF-8''a%0Ab%09c%7F.txt", NULL, "abc.txt"},
      {"attachment; filename*=UTF-8''%FF%FEbad.txt", NULL, "\xEF\xBF\xBD\xEF\xBF\xBD" "bad.txt"},
      {"attachment; filename=\"..\"", "https://h.test/files/r.zip", "r.zip"},
      {NULL, "https://h.test/a/report%20final.zip?x=1#f", "report final.zip"},
      {NULL, "https://h.test/a/%2E%2E%2Fup.bin", "_up.bin"},
      {"attachment", "https://h.test/", "download"},
      {"", "", "download"},
  };
  for (const Case &c : cases) {
    char *name = kx_download_file_name(c.disposition, c.url);
    EXPECT_STREQ(name, c.name) << (c.disposition ? c.disposition : c.url);
    g_free(name);
  }
  // Long names are cut at the file system's 255 bytes, whole characters
  // only; slashes stand for one byte each when they reach the cap.
  std::string slashes = "attachment; filename=" + std::string(300, '/');
  // The first 254 bytes are 127 two-byte characters, so the slash lands exactly on byte 255, the
  // last one allowed, and "x" falls beyond the cap.
  std::string slash_at_cap = "attachment; filename=" + long_name.substr(0, 254) + "/x";
  for (const std::string &header : {long_header, slashes, slash_at_cap}) {
    char *capped = kx_download_file_name(header.c_str(), NULL);
    EXPECT_LE(strlen(capped), 255u) << header;
    // The lower bound is 254 and not 255 because of the two-byte characters: 127 of them fill 254
    // bytes, and one more would make 256. The 300 slashes can fill all 255.
    EXPECT_GE(strlen(capped), 254u) << header;
    EXPECT_TRUE(g_utf8_validate(capped, -1, NULL));
    EXPECT_EQ(strchr(capped, '/'), nullptr);
    g_free(capped);
  }
}

// A fraction of a second is cut off ("4.75" waits 4) and a delay above 600 is lowered to 600, even
// when the digits overflow an integer. The "url" prefix is dropped only with its equals sign, so
// "1;urlpage.html" keeps "urlpage.html" whole. A quote left open takes the rest of the value.
TEST(NavigationText, RefreshValuesGiveDelayAndTarget) {
  struct Case {
    const char *value;
    int armed;
    guint seconds;
    const char *target;
  } cases[] = {
      {"5", 1, 5, NULL},
      {"  3 ;  url = 'next.html' ", 1, 3, "next.html"},
      {"2, URL=\"a b.html", 1, 2, "a b.html"},
      {"1;urlpage.html", 1, 1, "urlpage.html"},
      {"0; url=", 1, 0, NULL},
      {"4.75; other.html  ", 1, 4, "other.html"},
      {".5;x", 1, 0, "x"},
      {"1000", 1, 600, NULL},
      {"99999999999999999999", 1, 600, NULL},
      {"soon; url=x", 0, 0, NULL},
      {"", 0, 0, NULL},
      {NULL, 0, 0, NULL},
  };
  for (const Case &c : cases) {
    // No case expects 99, so a parser that reports success without storing a delay fails the
    // comparison below.
    guint seconds = 99;
    char *target = NULL;
    EXPECT_EQ(kx_refresh_parse(c.value, &seconds, &target), c.armed) << c.value;
    // Delay and target are compared only for an armed refresh; for a refused value the test asks
    // nothing of the two outputs. As target starts out NULL, the g_free below is fine either way.
    if (c.armed) {
      EXPECT_EQ(seconds, c.seconds) << c.value;
      EXPECT_STREQ(target, c.target) << c.value;
    }
    g_free(target);
  }
}

// ---------------------------------------------------------------------------
// Tabs against a loopback server
// ---------------------------------------------------------------------------

// Downloads that reached the save dialog.
struct offered_download {
  std::string name;
  // Each token goes to kx_download_save_done once: from a test that saves to a file, or from
  // TearDown with a NULL file. A test that hands one over must take it out of g_offered, or
  // TearDown would pass it on a second time.
  kx_download_token *token;
};
// The save dialog callback has no user data argument, so what it records has to sit in a global.
// TearDown empties it, which lets each test count from zero.
std::vector<offered_download> g_offered;

// Stands in for the real dialog: it keeps the name and the token and returns at once, so the test
// decides later whether the download is saved or dropped.
void record_save_dialog(kx_window *tab, const char *name, kx_download_token *token) {
  (void)tab;
  g_offered.push_back({name, token});
}

// The application and the server are shared by the whole suite, while windows and offered
// downloads belong to one test and are cleared in TearDown. Routes and the request log live on in
// the shared server, so tests use paths of their own and compare counts with a value taken
// beforehand.
class Navigation : public ::testing::Test {
 protected:
  static inline GtkApplication *app = NULL;
  static inline kx_test_http *srv = NULL;

  static void SetUpTestSuite() {
    // Without a usable display both statics stay NULL, and the requirement check in SetUp deals
    // with each test. A non-NULL app means the setup was done already.
    if (!kx_gui_test::gtk_ready() || app) return;
    kx_config_init();
    // Several tests count requests, for example that a reload adds exactly one. An answer taken
    // from the cache would never reach the server and would upset those counts.
    kx_config_mut()->cache_enabled = 0;
    kx_net_init();
    kx_app_set_home_url("about:blank");
    app = kx_app_new();
    g_application_register(G_APPLICATION(app), NULL, NULL);
    kx_test_http_opts opts = {};
    // Both limits lie above the 20000 ms for which a test may wait for a held request.
    opts.io_timeout_s = 30;
    opts.lifetime_ms = 600000;
    srv = kx_test_http_start(&opts);
    kx_download_set_save_dialog(record_save_dialog);
  }

  static void TearDownTestSuite() {
    kx_test_http_stop(srv);
    srv = NULL;
  }

  void SetUp() override {
    KX_REQUIRE_GTK();
    // A fatal failure in SetUp keeps the test body from running, so the bodies and the helpers can
    // use srv without checking it.
    ASSERT_NE(srv, nullptr);
  }

  // Runs after a failed or skipped test too, hence the check of app. Leftover tokens are finished
  // with a NULL file, meaning nothing is saved, before the windows are closed.
  void TearDown() override {
    for (offered_download &d : g_offered) kx_download_save_done(NULL, d.token);
    g_offered.clear();
    if (!app) return;
    kx_gui_test::close_windows(app);
  }

  static std::string url(const char *path) { return std::string(kx_test_http_base_url(srv)) + path; }

  // A route set again for the same path replaces the earlier answer, which lets a test change a
  // page between two loads. With hold set, the server keeps the answer back until
  // kx_test_http_release is called.
  static void route(const char *path, const std::string &body, const char *type, int status = 200,
                    const char *extra = NULL, int hold = 0) {
    kx_test_http_reply r = {};
    r.status = status;
    r.body = body.c_str();
    // The length is passed separately because a body can be binary, like the PNG icon, and may
    // contain zero bytes.
    r.body_len = body.size();
    r.hold = hold;
    std::string ct = std::string("Content-Type: ") + type;
    // The list ends at the first NULL. As extra is the last header before the terminator, a NULL
    // extra simply ends the list one place earlier.
    const char *headers[] = {ct.c_str(), "Cache-Control: no-store", extra, NULL};
    r.headers = headers;
    kx_test_http_route(srv, path, &r);
  }

  static void html(const char *path, const std::string &body, const char *extra = NULL) {
    route(path, body, "text/html; charset=utf-8", 200, extra);
  }

  // The index of the last request for `target`, or -1.
  static int request_for(const char *target) {
    // Searching from the newest request matters when a path is fetched more than once: the caller
    // wants the load it has just started. The whole target is compared, query included.
    for (int i = kx_test_http_request_count(srv) - 1; i >= 0; i--)
      if (strcmp(kx_test_http_request_target(srv, i), target) == 0) return i;
    return -1;
  }

  static int requests_for(const char *target) {
    int n = 0;
    for (int i = 0; i < kx_test_http_request_count(srv); i++)
      n += strcmp(kx_test_http_request_target(srv, i), target) == 0;
    return n;
  }

  // A window whose active tab shows `start`.
  static kx_window *open_tab(const std::string &start) {
    kx_window_open(app, start.c_str());
    // GTK may report no active window when none has had the focus, which can happen on a virtual
    // display, so the first window of the application's list serves instead.
    GtkWindow *shell = gtk_application_get_active_window(app);
    if (!shell) shell = GTK_WINDOW(gtk_application_get_windows(app)->data);
    kx_window *tab = kx_browser_active_tab(shell);
    wait_loaded(tab);
    return tab;
  }

  // Wants a body as well as an idle tab, since a tab that has not begun to load is idle too.
  static int wait_loaded(kx_window *tab) {
    return wait_until([tab] { return tab && tab->body && !tab->busy; });
  }

  // Loads and waits until the tab is idle again with `expected` current.
  static int load_and_wait(kx_window *tab, const std::string &text, int32_t mode = KX_LOAD_NAVIGATE,
                           const char *initiator = NULL) {
    // Relies on the load marking the tab busy before this call returns; otherwise the wait below
    // could end before the load had begun. Unlike wait_loaded it does not ask for a body.
    kx_window_load_url_initiated(tab, text.c_str(), mode, initiator);
    return wait_until([tab] { return !tab->busy; });
  }

  static std::string body_of(kx_window *tab) { return tab->body ? tab->body : ""; }
};

TEST_F(Navigation, TypedUrlBackForwardReloadAndSearch) {
  html("/nav/a.html", "<title>A</title><p>page a");
  html("/nav/b.html", "<title>B</title><p>page b");
  html("/nav/search", "<title>S</title><p>results");
  kx_window *tab = open_tab(url("/nav/a.html"));
  ASSERT_TRUE(load_and_wait(tab, "  " + url("/nav/b.html") + "\n"));
  ASSERT_EQ(tab->history->len, 2u);
  EXPECT_EQ(tab->history_index, 1);
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(tab->url_entry)), url("/nav/b.html").c_str());
  // A typed address goes without initiator: a navigation the user chose.
  int typed = request_for("/nav/b.html");
  ASSERT_GE(typed, 0);
  EXPECT_STREQ(kx_test_http_request_header(srv, typed, "Sec-Fetch-Site"), "none");
  EXPECT_EQ(kx_test_http_request_header(srv, typed, "Referer"), nullptr);
  EXPECT_TRUE(gtk_widget_get_sensitive(tab->back_button));
  EXPECT_FALSE(gtk_widget_get_sensitive(tab->forward_button));
  // The window's actions and the tab's buttons show the same history state by separate means, so
  // both are checked after each step.
  GActionGroup *actions = G_ACTION_GROUP(tab->shell);
  EXPECT_TRUE(g_action_group_get_action_enabled(actions, "back"));
  EXPECT_FALSE(g_action_group_get_action_enabled(actions, "forward"));

  kx_window_go_back(tab);
  ASSERT_TRUE(wait_loaded(tab));
  EXPECT_EQ(tab->history_index, 0);
  EXPECT_NE(body_of(tab).find("page a"), std::string::npos);
  EXPECT_TRUE(gtk_widget_get_sensitive(tab->forward_button));
  EXPECT_FALSE(gtk_widget_get_sensitive(tab->back_button));
  EXPECT_FALSE(g_action_group_get_action_enabled(actions, "back"));
  EXPECT_TRUE(g_action_group_get_action_enabled(actions, "forward"));
  kx_window_go_back(tab);  // on the first entry: nothing
  EXPECT_EQ(tab->busy, 0);
  kx_window_go_forward(tab);
  ASSERT_TRUE(wait_loaded(tab));
  EXPECT_EQ(tab->history_index, 1);
  EXPECT_NE(body_of(tab).find("page b"), std::string::npos);

  // Reload keeps the history; it fetches the page again.
  int before = requests_for("/nav/b.html");
  kx_window_reload(tab);
  ASSERT_TRUE(wait_loaded(tab));
  EXPECT_EQ(tab->history->len, 2u);
  EXPECT_EQ(requests_for("/nav/b.html"), before + 1);

  // Text that is no address becomes a search on the configured engine.
  std::string engine = url("/nav/search?q=%s");
  kx_config_set_string(&kx_config_mut()->search_engine, engine.c_str());
  ASSERT_TRUE(load_and_wait(tab, "kestrel & raven"));
  // The ampersand is encoded as %26 and stays part of the query. The server finds the route by its
  // path alone, so "/nav/search" answers with the query attached.
  EXPECT_STREQ(kx_window_current_url(tab), url("/nav/search?q=kestrel%20%26%20raven").c_str());
  EXPECT_NE(body_of(tab).find("results"), std::string::npos);

  // A data: URL is loaded as the page, never searched; a javascript: URL
  // loads nothing at all.
  ASSERT_TRUE(load_and_wait(tab, "data:text/html,<title>Data</title>x.y"));
  EXPECT_STREQ(kx_window_current_url(tab), "data:text/html,<title>Data</title>x.y");
  char *title = kx_window_current_title(tab);
  EXPECT_STREQ(title, "Data");
  g_free(title);
  // Both counts are taken just before the javascript: URL, so that a new history entry or a
  // request would show up. The tab must still be idle right after the call, without any waiting.
  guint length = tab->history->len;
  int requests = kx_test_http_request_count(srv);
  kx_window_load_url(tab, "javascript:location='/nav/a.html'", KX_LOAD_NAVIGATE);
  EXPECT_EQ(tab->busy, 0);
  EXPECT_EQ(tab->history->len, length);
  EXPECT_EQ(kx_test_http_request_count(srv), requests);
  kx_config_set_string(&kx_config_mut()->search_engine, "");
}

TEST_F(Navigation, StopAndAQuickSecondNavigationDropTheOlderAnswer) {
  html("/stale/fast.html", "<p>fast page");
  // The last argument holds the answer back, so the test itself decides when the slow page
  // arrives.
  route("/stale/slow.html", "<p>slow page", "text/html", 200, NULL, 1);
  kx_window *tab = open_tab(url("/stale/fast.html"));

  // Stop: the fetch is cancelled and its late answer is dropped.
  kx_window_load_url(tab, url("/stale/slow.html").c_str(), KX_LOAD_NAVIGATE);
  // Waiting until the server holds the request makes sure Stop meets a fetch under way and not one
  // that has yet to be sent.
  ASSERT_TRUE(kx_test_http_wait_held(srv, 1, 20000));
  uint32_t serial = tab->nav_serial;
  EXPECT_EQ(tab->busy, 1);
  EXPECT_FALSE(gtk_widget_get_sensitive(tab->go_button));
  kx_window_stop(tab);
  EXPECT_EQ(tab->busy, 0);
  // Stop moves the serial on by one, so an answer that belongs to the earlier number no longer
  // matches the tab.
  EXPECT_EQ(tab->nav_serial, serial + 1);
  EXPECT_TRUE(gtk_widget_get_sensitive(tab->go_button));
  // Lets the first held request go, so that the next wait for one held request is about the second
  // load.
  kx_test_http_release(srv, -1);

  // Two quick navigations: the first answer arrives last and is dropped.
  kx_window_load_url(tab, url("/stale/slow.html").c_str(), KX_LOAD_NAVIGATE);
  ASSERT_TRUE(kx_test_http_wait_held(srv, 1, 20000));
  // The slow page has been asked for twice by now; request_for returns the later request, the one
  // whose answer must come in after the fast page.
  int slow = request_for("/stale/slow.html");
  ASSERT_TRUE(load_and_wait(tab, url("/stale/fast.html")));
  EXPECT_NE(body_of(tab).find("fast page"), std::string::npos);
  kx_test_http_release(srv, -1);
  ASSERT_TRUE(wait_until([slow] {
    int64_t answered = 0;
    kx_test_http_request_times(srv, slow, NULL, &answered);
    return answered != 0;
  }));
  // Runs the main loop until 200 turns in a row find nothing to do; every event handled sets the
  // count back to zero. This gives the late answer its chance to reach the tab, without which the
  // checks below would prove little.
  for (int idle = 0; idle < 200;) idle = g_main_context_iteration(NULL, FALSE) ? 0 : idle + 1;
  EXPECT_NE(body_of(tab).find("fast page"), std::string::npos);
  EXPECT_EQ(tab->busy, 0);
  EXPECT_STREQ(kx_window_current_url(tab), url("/stale/fast.html").c_str());
}

TEST_F(Navigation, HttpErrorsShowTheServersPageOnlyWhenItHasOne) {
  std::string big = "<title>Gone</title><p>This server page explains at length what went missing.</p>";
  // Length is what separates the first two answers, both 404 and text/html: "<p>nope</p>" has only
  // 11 bytes and gives way to the built-in error page. The third is 100 bytes long but plain text,
  // and is replaced as well.
  ASSERT_GT(big.size(), 64u);
  route("/err/big", big, "text/html", 404);
  route("/err/small", "<p>nope</p>", "text/html", 404);
  route("/err/text", std::string(100, 'x'), "text/plain", 404);
  kx_window *tab = open_tab("about:blank");
  GtkTextBuffer *console = gtk_text_buffer_new(NULL);
  // The tab writes its console lines to this buffer but the test owns it. It must be taken off the
  // tab before the unref at the end, or the tab would keep a dangling pointer while its window
  // closes.
  tab->console_buffer = console;
  struct Case {
    const char *path;
    int own_page;
  } cases[] = {{"/err/big", 1}, {"/err/small", 0}, {"/err/text", 0}};
  for (const Case &c : cases) {
    // Emptied for each case, since the check below expects exactly one line.
    gtk_text_buffer_set_text(console, "", 0);
    ASSERT_TRUE(load_and_wait(tab, url(c.path)));
    std::string body = body_of(tab);
    if (c.own_page) {
      EXPECT_NE(body.find("explains at length"), std::string::npos) << c.path;
      EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(tab->shell)), "Gone — Kestrava");
    } else {
      EXPECT_NE(body.find("HTTP status: 404"), std::string::npos) << c.path;
      EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(tab->shell)), "Error — Kestrava");
      // The built-in error page has no script context.
      EXPECT_EQ(tab->js, nullptr);
    }
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(console, &start, &end);
    char *text = gtk_text_buffer_get_text(console, &start, &end, FALSE);
    // One console line: the time stamp "HH:MM:SS  ", then the message.
    EXPECT_TRUE(g_regex_match_simple("^\\d\\d:\\d\\d:\\d\\d  ", text, (GRegexCompileFlags)0,
                                     (GRegexMatchFlags)0))
        << text;
    std::string line = text;
    // The stamp is 8 characters and two spaces, 10 in all. A shorter text is compared whole,
    // because substr throws when the start lies past the end.
    EXPECT_EQ(line.size() > 10 ? line.substr(10) : line, "[error] HTTP 404: " + url(c.path) + "\n");
    g_free(text);
    EXPECT_STREQ(kx_window_current_url(tab), url(c.path).c_str());
  }
  tab->console_buffer = NULL;
  g_object_unref(console);
}

TEST_F(Navigation, DownloadsReachTheSaveDialogWithASafeName) {
  html("/dl/page.html", "<p>the page before");
  route("/dl/get", "archive bytes", "application/octet-stream", 200,
        "Content-Disposition: attachment; filename*=UTF-8''..%2F..%2F.profile%0A.txt");
  route("/dl/files/notes%20v2.zip", "zip bytes", "application/zip");
  route("/dl/empty", "", "application/zip");
  kx_window *tab = open_tab(url("/dl/page.html"));

  ASSERT_TRUE(load_and_wait(tab, url("/dl/get")));
  ASSERT_EQ(g_offered.size(), 1u);
  // The header decodes to "../../.profile", a line feed and ".txt". The two leading dots and the
  // line feed are dropped and each slash becomes an underscore, so no part of the name can climb
  // out of the chosen folder.
  EXPECT_EQ(g_offered[0].name, "_.._.profile.txt");
  EXPECT_STREQ(g_offered[0].token->final_url, url("/dl/get").c_str());
  // The previous page stays, and the download's entry leaves the history.
  EXPECT_NE(body_of(tab).find("the page before"), std::string::npos);
  EXPECT_EQ(tab->history->len, 1u);
  EXPECT_STREQ(kx_window_current_url(tab), url("/dl/page.html").c_str());
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(tab->url_entry)), url("/dl/page.html").c_str());
  // Saving writes the bytes to the chosen file.
  std::string path = std::string(g_getenv("XDG_CACHE_HOME")) + "/saved.bin";
  GFile *file = g_file_new_for_path(path.c_str());
  kx_download_save_done(file, g_offered[0].token);
  g_object_unref(file);
  // The token was used up by the save above, so it must not be left for TearDown. It also makes
  // the next size of 1 mean a new download.
  g_offered.clear();
  char *saved = NULL;
  ASSERT_TRUE(g_file_get_contents(path.c_str(), &saved, NULL, NULL));
  EXPECT_STREQ(saved, "archive bytes");
  g_free(saved);

  // An archive type without Content-Disposition: the URL's last segment.
  ASSERT_TRUE(load_and_wait(tab, url("/dl/files/notes%20v2.zip?v=3")));
  ASSERT_EQ(g_offered.size(), 1u);
  EXPECT_EQ(g_offered[0].name, "notes v2.zip");
  // An empty body: no dialog, but the entry still leaves.
  ASSERT_TRUE(load_and_wait(tab, url("/dl/empty")));
  // Still the one entry of the zip file before: the empty answer added none.
  EXPECT_EQ(g_offered.size(), 1u);
  EXPECT_EQ(tab->history->len, 1u);
}

TEST_F(Navigation, AReloadThatTurnsIntoADownloadKeepsItsEntry) {
  html("/flip/start.html", "<p>start");
  html("/flip/doc", "<p>a page for now");
  kx_window *tab = open_tab(url("/flip/start.html"));
  ASSERT_TRUE(load_and_wait(tab, url("/flip/doc")));
  ASSERT_EQ(tab->history->len, 2u);
  // The same path now answers with a download, as if the server had changed between two visits.
  route("/flip/doc", "bytes", "application/octet-stream", 200,
        "Content-Disposition: attachment; filename=doc.bin");
  // Neither a reload nor a hard reload added the entry: it stays.
  kx_window_reload(tab);
  ASSERT_TRUE(wait_loaded(tab));
  // Loading the address that is already current adds no entry, so there is none to take back when
  // the answer proves to be a download. Removing one here would lose the page's own entry.
  kx_window_load_url(tab, url("/flip/doc").c_str(), KX_LOAD_NAVIGATE);
  ASSERT_TRUE(wait_loaded(tab));
  EXPECT_EQ(g_offered.size(), 2u);
  EXPECT_EQ(tab->history->len, 2u);
  EXPECT_EQ(tab->history_index, 1);
  EXPECT_STREQ(kx_window_current_url(tab), url("/flip/doc").c_str());
}

TEST_F(Navigation, MetaRefreshLoadsItsTargetAsThePage) {
  html("/refresh/src.html",
       "<head><meta http-equiv=\"Refresh\" content=\"0; URL='dst.html'\"></head><p>source");
  html("/refresh/dst.html", "<title>Arrived</title><p>destination");
  kx_window *tab = open_tab(url("/refresh/src.html"));
  // With a delay of 0 the refresh may fire at any moment after open_tab returns, or before. An
  // idle tab alone could still be the source page, so the wait looks at the current URL too.
  ASSERT_TRUE(wait_until([tab] {
    const char *current = kx_window_current_url(tab);
    return current && g_str_has_suffix(current, "/refresh/dst.html") && !tab->busy && tab->body;
  }));
  EXPECT_NE(body_of(tab).find("destination"), std::string::npos);
  EXPECT_EQ(tab->history->len, 2u);
  // The page asked for it: the request goes with the page as initiator.
  int i = request_for("/refresh/dst.html");
  ASSERT_GE(i, 0);
  EXPECT_STREQ(kx_test_http_request_header(srv, i, "Sec-Fetch-Site"), "same-origin");
  EXPECT_STREQ(kx_test_http_request_header(srv, i, "Referer"), url("/refresh/src.html").c_str());
  // A refresh header far in the future is armed, and dropped with the page.
  html("/refresh/later.html", "<p>later", "Refresh: 1000");
  ASSERT_TRUE(load_and_wait(tab, url("/refresh/later.html")));
  // A timer id of 0 means no refresh is pending. Leaving the page must clear it, or the old page's
  // refresh would fire on the new one.
  EXPECT_NE(tab->refresh_timer, 0u);
  ASSERT_TRUE(load_and_wait(tab, url("/refresh/dst.html")));
  EXPECT_EQ(tab->refresh_timer, 0u);
}

std::string png_bytes(void) {
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 16);
  cairo_t *cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string out;
  // Cairo hands over the encoded image in pieces. The lambda captures nothing, as a C callback
  // requires, so the string reaches it through the closure pointer.
  cairo_surface_write_to_png_stream(
      s,
      [](void *closure, const unsigned char *data, unsigned int length) {
        ((std::string *)closure)->append((const char *)data, length);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  cairo_surface_destroy(s);
  return out;
}

TEST_F(Navigation, FaviconFromTheLinkOrTheOriginsDefault) {
  std::string png = png_bytes();
  route("/fav/icon.png", png, "image/png");
  // The stylesheet link comes first and must be passed over. The icon's rel has two words in mixed
  // case, so neither an exact nor a case-sensitive comparison would find it.
  html("/fav/page.html",
       "<head><link rel=\"stylesheet\" href=\"x.css\"><link rel=\"Shortcut Icon\" "
       "href=\"icon.png\"></head><p>with icon");
  html("/fav/plain.html", "<p>no icon link");
  route("/favicon.ico", png, "image/png");
  kx_window *tab = open_tab(url("/fav/page.html"));
  ASSERT_TRUE(wait_until([tab] { return tab->favicon_shown; }));
  EXPECT_GE(request_for("/fav/icon.png"), 0);
  GdkPaintable *icon = gtk_image_get_paintable(GTK_IMAGE(tab->tab_icon));
  ASSERT_NE(icon, nullptr);
  // 16 is the width drawn by png_bytes, which shows that the served image was decoded and is not
  // some placeholder of another size.
  EXPECT_EQ(gdk_paintable_get_intrinsic_width(icon), 16);

  char *fallback = kx_window_default_favicon_url(tab);
  EXPECT_STREQ(fallback, url("/favicon.ico").c_str());
  g_free(fallback);
  ASSERT_TRUE(load_and_wait(tab, url("/fav/plain.html")));
  ASSERT_TRUE(wait_until([tab] { return tab->favicon_shown; }));
  EXPECT_GE(request_for("/favicon.ico"), 0);
}

TEST_F(Navigation, FragmentChangesScrollAndFireHashchangeWithoutRefetch) {
  // The block above puts "end" about 3000 pixels down; the one below leaves enough page for it to
  // scroll to the top of the view. Layout has to be finished first, hence the wait for a height
  // above 5000.
  html("/frag/long.html",
       "<title>Long</title><div style=\"height:3000px\"></div><p id=\"end\">end</p>"
       "<div style=\"height:3000px\"></div><script>"
       "window.onhashchange = function (e) {"
       "  document.title = 'hash ' + e.newURL.split('#')[1]; };</script>");
  std::string page = url("/frag/long.html");
  kx_window *tab = open_tab(page);
  ASSERT_TRUE(wait_until([tab] {
    return tab->first_frame_us && gtk_adjustment_get_upper(tab->vadjustment) > 5000;
  }));
  int fetches = requests_for("/frag/long.html");

  kx_window_load_url(tab, (page + "#end").c_str(), KX_LOAD_NAVIGATE);
  // No wait follows: scrolling, the history entry and the hashchange handler must all be done when
  // the call returns. The handler's title shows that it ran, as "...#end" split at "#" gives "hash
  // end".
  EXPECT_EQ(tab->busy, 0);
  EXPECT_GT(gtk_adjustment_get_value(tab->vadjustment), 2500);
  EXPECT_EQ(tab->fragment, nullptr);
  EXPECT_EQ(tab->history->len, 2u);
  EXPECT_STREQ(kx_window_current_url(tab), (page + "#end").c_str());
  char *title = kx_window_current_title(tab);
  EXPECT_STREQ(title, "hash end");
  g_free(title);

  // From an entry with a fragment to another fragment: still the same
  // document.
  kx_window_load_url(tab, (page + "#top").c_str(), KX_LOAD_NAVIGATE);
  EXPECT_EQ(tab->busy, 0);
  // No element has the id "top"; that fragment stands for the start of the document.
  EXPECT_EQ(gtk_adjustment_get_value(tab->vadjustment), 0);
  EXPECT_EQ(tab->history->len, 3u);
  title = kx_window_current_title(tab);
  EXPECT_STREQ(title, "hash top");
  g_free(title);
  // Back to the entry with "#end": a traversal, no new entry, no fetch.
  kx_window_go_back(tab);
  EXPECT_EQ(tab->busy, 0);
  EXPECT_EQ(tab->history->len, 3u);
  EXPECT_GT(gtk_adjustment_get_value(tab->vadjustment), 2500);
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(tab->url_entry)), (page + "#end").c_str());
  EXPECT_TRUE(gtk_widget_get_sensitive(tab->forward_button));
  // Lets the main loop fall quiet before counting, so that a refetch started by mistake has time
  // to reach the server.
  for (int idle = 0; idle < 50;) idle = g_main_context_iteration(NULL, FALSE) ? 0 : idle + 1;
  EXPECT_EQ(requests_for("/frag/long.html"), fetches);

  // A new fragment from there replaces the forward entry "#top".
  kx_window_load_url(tab, (page + "#again").c_str(), KX_LOAD_NAVIGATE);
  // The history was page, "#end", "#top" with "#end" current. The new entry drops "#top" and takes
  // its place, so the length stays at 3 and nothing is left to go forward to.
  ASSERT_EQ(tab->history->len, 3u);
  EXPECT_EQ(tab->history_index, 2);
  EXPECT_STREQ((const char *)g_ptr_array_index(tab->history, 1), (page + "#end").c_str());
  EXPECT_STREQ((const char *)g_ptr_array_index(tab->history, 2), (page + "#again").c_str());
  EXPECT_FALSE(gtk_widget_get_sensitive(tab->forward_button));
}

TEST_F(Navigation, APageNeverOpensLocalFiles) {
  std::string path = std::string(g_getenv("XDG_CACHE_HOME")) + "/secret.html";
  ASSERT_TRUE(g_file_set_contents(path.c_str(), "<p>local secret", -1, NULL));
  std::string file_url = "file://" + path;
  html("/local/page.html", "<p>remote page");
  kx_window *tab = open_tab(url("/local/page.html"));
  // Started by the remote page (a link, a script): refused.
  ASSERT_TRUE(load_and_wait(tab, file_url, KX_LOAD_NAVIGATE, url("/local/page.html").c_str()));
  EXPECT_EQ(body_of(tab).find("local secret"), std::string::npos);
  EXPECT_NE(body_of(tab).find("local file access is not allowed"), std::string::npos);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(tab->shell)), "Error — Kestrava");
  // Typed by the user: loaded.
  ASSERT_TRUE(load_and_wait(tab, file_url));
  EXPECT_NE(body_of(tab).find("local secret"), std::string::npos);
}

TEST_F(Navigation, EscapeInTheAddressEntryRestoresTheCurrentEntry) {
  html("/esc/page.html", "<p>page");
  kx_window *tab = open_tab(url("/esc/page.html"));
  gtk_editable_set_text(GTK_EDITABLE(tab->url_entry), "half typed");
  // FALSE leaves the key to the entry, so ordinary typing goes on; TRUE for Escape means it was
  // handled here. The handler is called directly, without real key events.
  EXPECT_FALSE(on_url_entry_key_pressed(NULL, GDK_KEY_a, 0, (GdkModifierType)0, tab));
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(tab->url_entry)), "half typed");
  EXPECT_TRUE(on_url_entry_key_pressed(NULL, GDK_KEY_Escape, 0, (GdkModifierType)0, tab));
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(tab->url_entry)), url("/esc/page.html").c_str());
}

// While a page waits for its scripts the main loop runs; an idle queued
// from the title change (made just before) acts in that pump.
struct pump_action {
  // An id and not a pointer, because the tab may be gone when the idle runs; looking it up then
  // gives NULL.
  uint32_t tab_id;
  int back;  // 1: Back; 0: close the tab
  int done;
};

gboolean act_in_pump(gpointer data) {
  pump_action *action = (pump_action *)data;
  kx_window *tab = kx_window_for_id(action->tab_id);
  if (tab && action->back)
    kx_window_go_back(tab);
  else if (tab)
    kx_browser_close_tab(tab);
  // Set even when the tab was not found, so that the waiting test comes to an end. It also keeps
  // on_title_changed from queueing the action again.
  action->done = 1;
  return G_SOURCE_REMOVE;
}

void on_title_changed(GObject *shell, GParamSpec *pspec, gpointer data) {
  (void)pspec;
  const char *title = gtk_window_get_title(GTK_WINDOW(shell));
  pump_action *action = (pump_action *)data;
  // The action is queued and not carried out here, as the title is still being set inside the
  // load. The high priority lets it run ahead of ordinary idles once the page pumps the main loop.
  if (title && strcmp(title, "Waiting — Kestrava") == 0 && !action->done)
    g_idle_add_full(G_PRIORITY_HIGH, act_in_pump, action, NULL);
}

TEST_F(Navigation, ATabClosedOrNavigatedAwayBeforeItsScriptsIsLeftAlone) {
  html("/pump/first.html", "<title>First</title><p>first");
  html("/pump/page.html",
       "<title>Waiting</title><p>page<script>document.title = 'ran';</script>");
  kx_window *tab = open_tab(url("/pump/first.html"));
  GtkWindow *shell = GTK_WINDOW(tab->shell);

  // Back during the pump: the page's scripts never run, the first page
  // comes back.
  pump_action back = {tab->id, 1, 0};
  // The handler gets the address of a local variable, so it is disconnected before the next part
  // of the test connects its own.
  gulong handler = g_signal_connect(shell, "notify::title", G_CALLBACK(on_title_changed), &back);
  kx_window_load_url(tab, url("/pump/page.html").c_str(), KX_LOAD_NAVIGATE);
  ASSERT_TRUE(wait_until([&back] { return back.done; }));
  ASSERT_TRUE(wait_until([tab] {
    return !tab->busy && tab->body && strstr(tab->body, "first") != NULL;
  }));
  EXPECT_EQ(tab->history_index, 0);
  g_signal_handler_disconnect(shell, handler);

  // The tab closed during the pump: nothing of it is touched afterwards.
  kx_window *second = kx_browser_add_tab(shell, app, "about:blank");
  // The window title follows the active tab, and on_title_changed reads the window title, so the
  // second tab has to be in front for the action to fire.
  kx_browser_set_active(shell, second);
  ASSERT_TRUE(wait_loaded(second));
  pump_action close = {second->id, 0, 0};
  handler = g_signal_connect(shell, "notify::title", G_CALLBACK(on_title_changed), &close);
  kx_window_load_url(second, url("/pump/page.html").c_str(), KX_LOAD_NAVIGATE);
  ASSERT_TRUE(wait_until([&close] { return close.done; }));
  EXPECT_EQ(kx_window_for_id(close.tab_id), nullptr);
  g_signal_handler_disconnect(shell, handler);
  EXPECT_EQ(kx_browser_tabs(shell)->len, 1u);

  // Without interference the script runs.
  ASSERT_TRUE(load_and_wait(tab, url("/pump/page.html")));
  char *title = kx_window_current_title(tab);
  EXPECT_STREQ(title, "ran");
  g_free(title);
}

TEST_F(Navigation, BaseElementDecidesWhereRelativeUrlsPoint) {
  html("/base/page.html",
       "<head><base href=\"https://cdn.test/assets/\"></head><p>based");
  html("/base/bad.html", "<head><base href=\"javascript:alert(1)\"></head><p>bad base");
  kx_window *tab = open_tab(url("/base/page.html"));
  char *resolved = kx_resolve_url(tab, "img/a.png");
  EXPECT_STREQ(resolved, "https://cdn.test/assets/img/a.png");
  g_free(resolved);
  // An empty reference gives NULL and not the base URL, so callers have to expect NULL.
  EXPECT_EQ(kx_resolve_url(tab, ""), nullptr);
  EXPECT_EQ(kx_resolve_url(tab, NULL), nullptr);
  ASSERT_TRUE(load_and_wait(tab, url("/base/bad.html")));
  resolved = kx_resolve_url(tab, "x.html");
  // A javascript: base is ignored and the page's own address is used: "x.html" seen from
  // "/base/bad.html" is "/base/x.html".
  EXPECT_STREQ(resolved, url("/base/x.html").c_str());
  g_free(resolved);
}

}  // namespace
