// Saving and printing a tab's page on a virtual X server: the names the
// save dialogs offer, the PNG screenshot (size, sampled pixels, the height
// cap), the one-page PDF, the HTML (stored source or serialised document),
// the page breaks of a printout, and a printout exported to a PDF file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "shell/shell_internal.h"
#include "tests/shell/gui_env.h"
#include "tests/support/output_targets.h"

namespace {

using kx_gui_test::wait_until;

class SavePrint : public ::testing::Test {
 protected:
  static GtkApplication *app;

  static void SetUpTestSuite() {
    if (!kx_gui_test::gtk_ready() || app) return;
    kx_config_init();
    kx_net_init();
    kx_app_set_home_url("about:start");
    app = kx_app_new();
    g_application_register(G_APPLICATION(app), NULL, NULL);
  }

  void SetUp() override { KX_REQUIRE_GTK(); }

  void TearDown() override {
    if (!app) return;
    kx_gui_test::close_windows(app);
  }

  // A tab showing a local page of this HTML, laid out at `width`.
  kx_window *open_page(const char *name, const std::string &html, double width = 1000) {
    std::string path = tmp_path(name);
    g_file_set_contents(path.c_str(), html.data(), (gssize)html.size(), NULL);
    std::string url = "file://" + path;
    kx_window_open(app, url.c_str());
    GtkWindow *shell = GTK_WINDOW(gtk_application_get_windows(app)->data);
    kx_window *tab = kx_browser_active_tab(shell);
    wait_until([tab] { return tab->document && !tab->busy; });
    kx_window_ensure_layout(tab, width);
    return tab;
  }

 public:
  static std::string tmp_path(const char *name) {
    return std::string(g_getenv("XDG_CACHE_HOME")) + "/" + name;
  }
};

GtkApplication *SavePrint::app = NULL;

std::string read_file(const std::string &path) {
  char *text = NULL;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &text, &length, NULL)) return "";
  std::string out(text, length);
  g_free(text);
  return out;
}

// One pixel of a PNG as 0xAARRGGBB, with the picture's size.
uint32_t png_pixel(const std::string &path, int x, int y, int *width, int *height) {
  cairo_surface_t *s = cairo_image_surface_create_from_png(path.c_str());
  uint32_t out = 0;
  *width = *height = 0;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(s);
    *width = cairo_image_surface_get_width(s);
    *height = cairo_image_surface_get_height(s);
    if (x < *width && y < *height) {
      const unsigned char *data = cairo_image_surface_get_data(s);
      out = *(const uint32_t *)(data + (size_t)y * cairo_image_surface_get_stride(s) + x * 4);
    }
  }
  cairo_surface_destroy(s);
  return out;
}

int near(uint32_t pixel, uint32_t rgb, int tolerance = 12) {
  for (int shift = 0; shift <= 16; shift += 8) {
    int a = (pixel >> shift) & 0xFF, b = (rgb >> shift) & 0xFF;
    if (abs(a - b) > tolerance) return 0;
  }
  return 1;
}

// What a PDF file holds, read without a PDF library: its pages' media
// boxes and the text of its content streams, inflated.
struct pdf_info {
  std::vector<std::pair<double, double>> pages;  // width, height in points
  std::string content;
};

std::string inflate(const std::string &data) {
  GZlibDecompressor *z = g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB);
  std::string out;
  std::vector<char> buffer(1 << 16);
  const char *in = data.data();
  gsize left = data.size();
  for (;;) {
    gsize read = 0, written = 0;
    GConverterResult r = g_converter_convert(G_CONVERTER(z), in, left, buffer.data(),
                                             buffer.size(), G_CONVERTER_INPUT_AT_END, &read,
                                             &written, NULL);
    out.append(buffer.data(), written);
    in += read;
    left -= read;
    if (r == G_CONVERTER_ERROR || r == G_CONVERTER_FINISHED || (read == 0 && written == 0)) break;
  }
  g_object_unref(z);
  return out;
}

pdf_info read_pdf(const std::string &path) {
  pdf_info info;
  std::string pdf = read_file(path);
  for (size_t at = 0; (at = pdf.find("/Type /Page", at)) != std::string::npos; at++) {
    if (pdf.compare(at, 12, "/Type /Pages") == 0) continue;
    size_t end = pdf.find(">>", at);
    size_t box = pdf.rfind("/MediaBox", end);
    size_t start = pdf.rfind("<<", at);
    if (box == std::string::npos || box < start) box = pdf.find("/MediaBox", at);
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (box != std::string::npos)
      sscanf(pdf.c_str() + box, "/MediaBox [ %lf %lf %lf %lf", &x0, &y0, &x1, &y1);
    info.pages.push_back({x1 - x0, y1 - y0});
  }
  for (size_t at = 0; (at = pdf.find("stream", at)) != std::string::npos;) {
    if (at >= 3 && pdf.compare(at - 3, 3, "end") == 0) {
      at += 6;
      continue;
    }
    size_t data = at + 6;
    if (pdf[data] == '\r') data++;
    if (pdf[data] == '\n') data++;
    size_t end = pdf.find("endstream", data);
    if (end == std::string::npos) break;
    size_t dict = pdf.rfind("<<", at);
    if (dict != std::string::npos && pdf.find("/FlateDecode", dict) < at)
      info.content += inflate(pdf.substr(data, end - data));
    at = end + 9;
  }
  return info;
}

TEST(SaveNames, DialogsOfferNamesWithoutFoldersOrHiddenFiles) {
  struct Case {
    const char *title, *ext, *expect;
  } cases[] = {
      {NULL, "png", "page.png"},
      {"", "pdf", "page.pdf"},
      {"News of the day", "html", "News of the day.html"},
      {"../../.bashrc", "html", "bashrc.html"},
      {"a/b\\c", "png", "abc.png"},
      {"...", "pdf", "page.pdf"},
      {"Tab\there\nand\x7f\x01there", "png", "Tabhereandthere.png"},
      {"Caf\xc3\xa9 \xc2\x85menu", "pdf", "Caf\xc3\xa9 menu.pdf"},
      {".hidden.page", "html", "hidden.page.html"},
  };
  for (const Case &c : cases) {
    char *name = kx_save_file_name(c.title, c.ext);
    EXPECT_STREQ(name, c.expect) << (c.title ? c.title : "(null)");
    g_free(name);
  }
}

TEST_F(SavePrint, ScreenshotIsThePageAtItsWidthAndHeight) {
  kx_window *tab = open_page("tall.html",
                             "<body style=\"margin:0\"><div style=\"height:5000px;"
                             "background:#0000ff\"></div><div style=\"height:0\"></div>");
  ASSERT_NE(tab->root, nullptr);
  std::string png = tmp_path("tall.png");
  ASSERT_TRUE(kx_window_screenshot_to(tab, png.c_str()));
  int w = 0, h = 0;
  EXPECT_TRUE(near(png_pixel(png, 10, 10, &w, &h), 0x0000FF));
  EXPECT_EQ(w, (int)(tab->layout_width + 0.5));
  EXPECT_EQ(h, (int)(tab->root->h + 1.5));
  EXPECT_EQ(h, 5001);
  EXPECT_TRUE(near(png_pixel(png, w - 5, 4990, &w, &h), 0x0000FF));
  EXPECT_TRUE(near(png_pixel(png, 10, 5000, &w, &h), 0xFFFFFF));
  EXPECT_FALSE(kx_window_screenshot_to(tab, tmp_path("no/such/folder/x.png").c_str()));
  EXPECT_FALSE(kx_window_screenshot_to(tab, ""));

  tab = open_page("taller.html",
                  "<body style=\"margin:0\"><div style=\"height:40000px;"
                  "background:#00ff00\"></div>",
                  200);
  ASSERT_TRUE(kx_window_screenshot_to(tab, png.c_str()));
  EXPECT_TRUE(near(png_pixel(png, 10, 32766, &w, &h), 0x00FF00));
  EXPECT_EQ(h, 32767);
  EXPECT_EQ(w, 200);
}

TEST_F(SavePrint, PdfIsOnePageAsTallAsTheDocument) {
  kx_window *tab = open_page("pdf.html",
                             "<body style=\"margin:0\"><div style=\"height:3000px;"
                             "background:#0000ff\"></div>",
                             700);
  std::string path = tmp_path("page.pdf");
  ASSERT_TRUE(kx_window_save_pdf_to(tab, path.c_str()));
  // Laid out at the configured width, not the last one.
  EXPECT_EQ(tab->layout_width, kx_layout_viewport());
  pdf_info pdf = read_pdf(path);
  ASSERT_EQ(pdf.pages.size(), 1u);
  EXPECT_NEAR(pdf.pages[0].first, kx_layout_viewport(), 0.01);
  EXPECT_NEAR(pdf.pages[0].second, tab->root->h + 32, 0.01);
  EXPECT_NE(pdf.content.find("0 0 1 rg"), std::string::npos);
  EXPECT_FALSE(kx_window_save_pdf_to(tab, tmp_path("no/such/folder/x.pdf").c_str()));
}

TEST_F(SavePrint, HtmlIsTheSourceUntilTheDocumentChanges) {
  std::string page = "<meta charset=\"iso-8859-1\"><title>T</title><p>caf\xe9</p>";
  kx_window *tab = open_page("latin1.html", page);
  std::string path = tmp_path("saved.html");
  ASSERT_TRUE(kx_window_save_html_to(tab, path.c_str()));
  EXPECT_EQ(read_file(path), "<meta charset=\"iso-8859-1\"><title>T</title><p>caf\xc3\xa9</p>");
  tab->script_modified = 1;
  ASSERT_TRUE(kx_window_save_html_to(tab, path.c_str()));
  char *serialised = kx_node_outer_html(tab->document);
  EXPECT_EQ(read_file(path), serialised);
  EXPECT_NE(read_file(path).find("<body>"), std::string::npos);
  g_free(serialised);
  // Nothing to write: nothing written.
  kx_window_clear_cache(tab);
  g_unlink(path.c_str());
  EXPECT_FALSE(kx_window_save_html_to(tab, path.c_str()));
  EXPECT_FALSE(g_file_test(path.c_str(), G_FILE_TEST_EXISTS));
}

// Every output of a tab (screenshot, PDF, HTML, a download) goes where its
// target sends it and leaves the target what it was: a device or a pipe
// gets the bytes written into it, a link to a file is followed and stays a
// link, a link to nothing and a folder are refused.
TEST_F(SavePrint, OutputsGoWhereTheirTargetSendsThem) {
  kx_window *tab = open_page("targets.html", "<title>T</title><p>Saved text</p>");
  ASSERT_NE(tab->root, nullptr);
  uint32_t id = tab->id;
  struct Kind {
    const char *name, *ext, *magic;
    int (*write)(kx_window *tab, const char *path);
  } kinds[] = {
      {"screenshot", "png", "\x89PNG\r\n", kx_window_screenshot_to},
      {"PDF", "pdf", "%PDF-", kx_window_save_pdf_to},
      {"HTML", "html", "<title>T</title>", kx_window_save_html_to},
      {"download", "bin", "downloaded bytes",
       [](kx_window *tab, const char *path) {
         kx_download_token *token = g_new0(kx_download_token, 1);
         token->tab_id = tab->id;
         token->body = g_bytes_new_static("downloaded bytes", 16);
         token->final_url = g_strdup("");
         GFile *file = g_file_new_for_path(path);
         kx_download_save_done(file, token);
         g_object_unref(file);
         return -1;  // says nothing
       }},
  };
  std::string root = tmp_path("targets");
  ASSERT_EQ(g_mkdir_with_parents(root.c_str(), 0700), 0);
  for (const Kind &kind : kinds) {
    for (const kx_target_row &row : kx_target_rows()) {
      SCOPED_TRACE(std::string(kind.name) + ", " + row.name);
      std::string sub = root + "/" + kind.ext + "-" + std::to_string((int)row.kind);
      ASSERT_EQ(g_mkdir(sub.c_str(), 0700), 0);
      kx_output_target target(sub, std::string("out.") + kind.ext, row.kind);
      if (!target.prepare()) continue;
      int result = kind.write(kx_window_for_id(id), target.path().c_str());
      if (result >= 0) {
        EXPECT_EQ(result, row.accepted);
      }
      target.check(row.accepted, kind.magic);
    }
  }
}

GtkWindow *find_chooser(void) {
  GListModel *tops = gtk_window_get_toplevels();
  GtkWindow *found = NULL;
  for (guint i = 0; i < g_list_model_get_n_items(tops); i++) {
    GtkWindow *w = GTK_WINDOW(g_list_model_get_item(tops, i));
    if (GTK_IS_FILE_CHOOSER_DIALOG(w) && gtk_widget_get_visible(GTK_WIDGET(w))) found = w;
    g_object_unref(w);
  }
  return found;
}

// The save action asks for a file with the page's title as its name and
// writes there once the dialog is accepted; a cancelled one writes nothing.
TEST_F(SavePrint, SaveActionAsksForAFileNamedAfterThePage) {
  kx_window *tab = open_page("named.html", "<title>/etc/.Report</title><p>x</p>");
  g_action_group_activate_action(G_ACTION_GROUP(tab->shell), "save-html", NULL);
  GtkWindow *chooser = NULL;
  ASSERT_TRUE(wait_until([&] { return (chooser = find_chooser()) != NULL; }));
  EXPECT_STREQ(gtk_window_get_title(chooser), "Save page as HTML");
  char *name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
  EXPECT_STREQ(name, "etc.Report.html");
  g_free(name);
  std::string path = tmp_path("chosen.html");
  g_unlink(path.c_str());
  // Typed as a whole path, as a user may.
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), path.c_str());
  // The chooser checks the name before it answers, as for a click.
  GtkWidget *save = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_NE(save, nullptr);
  g_signal_emit_by_name(save, "clicked");
  EXPECT_TRUE(wait_until([&] { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }));
  EXPECT_EQ(read_file(path), "<title>/etc/.Report</title><p>x</p>");

  g_unlink(path.c_str());
  g_action_group_activate_action(G_ACTION_GROUP(tab->shell), "screenshot", NULL);
  ASSERT_TRUE(wait_until([&] { return (chooser = find_chooser()) != NULL; }));
  EXPECT_STREQ(gtk_window_get_title(chooser), "Save screenshot as PNG");
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  wait_until([] { return find_chooser() == NULL; });
  EXPECT_FALSE(g_file_test(path.c_str(), G_FILE_TEST_EXISTS));
}

std::string alert_text(GtkMessageDialog *alert, const char *property) {
  char *text = NULL;
  if (alert) g_object_get(alert, property, &text, NULL);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// The shown alert whose message is `text` (the file chooser shows alerts
// of its own), or NULL.
GtkMessageDialog *find_alert(const char *text) {
  GListModel *tops = gtk_window_get_toplevels();
  GtkMessageDialog *found = NULL;
  for (guint i = 0; i < g_list_model_get_n_items(tops); i++) {
    GObject *w = (GObject *)g_list_model_get_item(tops, i);
    if (GTK_IS_MESSAGE_DIALOG(w) && gtk_widget_get_visible(GTK_WIDGET(w)) &&
        alert_text(GTK_MESSAGE_DIALOG(w), "text") == text)
      found = GTK_MESSAGE_DIALOG(w);
    g_object_unref(w);
  }
  return found;
}

// A save the user confirmed that cannot reach its file (a PDF onto a link
// to nothing, a screenshot or HTML onto a folder) is told in the window:
// an alert with the path and the reason, not only a status text that
// nobody sees. A save that works shows none.
TEST_F(SavePrint, AFailedSaveIsToldInTheWindow) {
  kx_window *tab = open_page("failing.html", "<title>F</title><p>x</p>");
  std::string link = tmp_path("dangling.pdf"), folder = tmp_path("folder.png");
  g_unlink(link.c_str());
  ASSERT_EQ(symlink(tmp_path("nowhere/at-all.pdf").c_str(), link.c_str()), 0);
  g_mkdir(folder.c_str(), 0700);
  struct {
    void (*done)(const char *path, gpointer id);
    std::string path, why;
  } cases[] = {
      {kx_save_pdf_done, link, "it is a symbolic link to nothing"},
      {kx_save_screenshot_done, folder, "it is a folder"},
      {kx_save_html_done, folder, "it is a folder"},
  };
  for (auto &c : cases) {
    c.done(c.path.c_str(), GUINT_TO_POINTER(tab->id));
    GtkMessageDialog *alert = NULL;
    ASSERT_TRUE(wait_until([&] { return (alert = find_alert("The file was not saved")) != NULL; }));
    EXPECT_EQ(alert_text(alert, "secondary-text"), "Cannot write " + c.path + ": " + c.why);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(alert)), GTK_WINDOW(tab->shell));
    gtk_window_destroy(GTK_WINDOW(alert));
    for (int i = 0; i < 10; i++) g_main_context_iteration(NULL, FALSE);
  }
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  std::string fine = tmp_path("fine.pdf");
  kx_save_pdf_done(fine.c_str(), GUINT_TO_POINTER(tab->id));
  for (int i = 0; i < 10; i++) g_main_context_iteration(NULL, FALSE);
  EXPECT_EQ(find_alert("The file was not saved"), nullptr);
  EXPECT_TRUE(g_file_test(fine.c_str(), G_FILE_TEST_EXISTS));
  g_unlink(link.c_str());
  g_rmdir(folder.c_str());
}

// Blocks of the given heights, stacked from the top of the page.
std::string blocks(std::vector<int> heights) {
  std::string html = "<body style=\"margin:0\">";
  for (int h : heights)
    html += "<div style=\"height:" + std::to_string(h) + "px;background:#0000ff\"></div>";
  return html;
}

TEST_F(SavePrint, PagesBreakAtBoxEdgesInTheirLastFifth) {
  // 500 points of width for 1000 px: 0.5 points per px; 536 points of
  // height less the bands give 1000 px per page.
  struct Case {
    std::vector<int> heights;
    std::vector<double> starts;
  } cases[] = {
      {{900, 1500}, {0, 900, 1900}},  // an edge 10% above the page end
      {{700, 1500}, {0, 1000, 2000}}, // no edge in the last fifth
      {{300}, {0}},                    // shorter than a page
      {{995, 10, 995}, {0, 995, 1995}},
  };
  for (const Case &c : cases) {
    kx_window *tab = open_page("breaks.html", blocks(c.heights));
    ASSERT_NE(tab->root, nullptr);
    double scale = 0, page = 0;
    GArray *starts = kx_print_page_starts(tab->root, 1000, 500, 536, &scale, &page);
    EXPECT_DOUBLE_EQ(scale, 0.5);
    EXPECT_DOUBLE_EQ(page, 1000);
    std::vector<double> got((double *)starts->data, (double *)starts->data + starts->len);
    EXPECT_EQ(got, c.starts) << "root height " << tab->root->h;
    g_array_unref(starts);
  }
  // Without a tree, a width or a printable width: one page.
  GArray *one = kx_print_page_starts(NULL, 1000, 500, 536, NULL, NULL);
  EXPECT_EQ(one->len, 1u);
  g_array_unref(one);
  // A tiny printable height still moves by at least 100 px a page.
  kx_window *tab = open_page("short.html", blocks({1000}));
  double page = 0;
  one = kx_print_page_starts(tab->root, 1000, 500, 40, NULL, &page);
  EXPECT_DOUBLE_EQ(page, 100);
  EXPECT_EQ(one->len, 11u);
  g_array_unref(one);
}

TEST_F(SavePrint, PrintoutExportsOnePdfPagePerPageStart) {
  kx_window *tab = open_page("print.html", blocks({900, 1200, 800, 1500}));
  std::string path = tmp_path("print.pdf");
  g_unlink(path.c_str());
  ASSERT_TRUE(kx_window_print(tab, path.c_str()));
  GtkPageSetup *setup = gtk_page_setup_new();
  double paper_w = gtk_page_setup_get_paper_width(setup, GTK_UNIT_POINTS);
  double paper_h = gtk_page_setup_get_paper_height(setup, GTK_UNIT_POINTS);
  double pw = gtk_page_setup_get_page_width(setup, GTK_UNIT_POINTS);
  double ph = gtk_page_setup_get_page_height(setup, GTK_UNIT_POINTS);
  g_object_unref(setup);
  GArray *starts = kx_print_page_starts(tab->root, kx_layout_viewport(), pw, ph, NULL, NULL);
  pdf_info pdf = read_pdf(path);
  EXPECT_GT(starts->len, 1u);
  ASSERT_EQ(pdf.pages.size(), starts->len);
  for (auto &p : pdf.pages) {
    EXPECT_NEAR(p.first, paper_w, 1);
    EXPECT_NEAR(p.second, paper_h, 1);
  }
  // The page's blue and the grey of the header and footer rules.
  EXPECT_NE(pdf.content.find("0 0 1 rg"), std::string::npos);
  EXPECT_NE(pdf.content.find("0.3 0.3 0.3 RG"), std::string::npos);
  g_array_unref(starts);

  // Nothing laid out: nothing printed.
  kx_window_clear_cache(tab);
  g_unlink(path.c_str());
  EXPECT_FALSE(kx_window_print(tab, path.c_str()));
  EXPECT_FALSE(g_file_test(path.c_str(), G_FILE_TEST_EXISTS));
}

}  // namespace
