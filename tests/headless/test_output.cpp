// The output of the headless runner in process: the writers and their
// failure handling, the dumps, output paths, escaping and form submission.
#include <cairo.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>

#include <string>

#include "headless/headless_internal.h"
#include "tests/support/net_home.h"

// Checks the headless runner's output functions by calling them directly and comparing files,
// strings and navigation records with expected values. The writer tests build a bare box tree on
// the stack, write into a fresh temporary directory, then inspect the result and count directory
// entries to detect leftovers. The dump tests link boxes by hand and compare the resulting text
// exactly. The form tests parse a small document, submit its form and read the filled navigation
// record. Resource limits are process-wide state, so a test that lowers one restores it before
// going on to its checks.
static kx_test_net_home g_home("kx-headless-output");

namespace {

// Copies by length, so binary output with zero bytes survives. A file that cannot be read gives
// the same empty string as an empty file.
std::string read_file(const std::string &path) {
  char *text = NULL;
  gsize len = 0;
  if (!g_file_get_contents(path.c_str(), &text, &len, NULL)) return "";
  std::string s(text, len);
  g_free(text);
  return s;
}

// Returns -1 for a directory that cannot be opened, which keeps that case apart from an empty one.
// GLib leaves out "." and "..", but subdirectories do count.
int count_files(const std::string &dir) {
  int n = 0;
  GDir *d = g_dir_open(dir.c_str(), 0, NULL);
  if (!d) return -1;
  while (g_dir_read_name(d)) n++;
  g_dir_close(d);
  return n;
}

// Ties a fresh directory to the scope of a test: the destructor deletes it with its contents, even
// when a failed ASSERT returns early.
struct TempDir {
  std::string path;
  TempDir() {
    char *d = g_dir_make_tmp("kx-headless-XXXXXX", NULL);
    path = d;
    g_free(d);
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path + "'";
    (void)!system(cmd.c_str());
  }
};

// A box tree of one root box of the given size (no nodes: the canvas colour).
struct bare_root {
  kx_box box = {};
  bare_root(double w, double h) {
    box.w = w;
    box.h = h;
  }
};

// Cairo reports a failed load through an error surface, not NULL, so the surface can be queried
// and destroyed in either case.
void png_size(const std::string &path, int *w, int *h) {
  cairo_surface_t *s = cairo_image_surface_create_from_png(path.c_str());
  *w = cairo_image_surface_get_width(s);
  *h = cairo_image_surface_get_height(s);
  cairo_surface_destroy(s);
}

// The expected height is the root's plus 32, so 100 gives 132 and 0 gives 32. Each dimension stops
// at 30000, a width of 0 becomes 1024, and fractions are cut off, so 123.9 gives 123.
TEST(Writers, PngSizeFollowsTheRootAndIsCapped) {
  TempDir dir;
  struct {
    double w, h;
    int want_w, want_h;
  } cases[] = {{300, 100, 300, 132}, {0, 10, 1024, 42}, {10, 40000, 10, 30000}, {40000, 10, 30000, 42},
               {123.9, 0, 123, 32}};
  for (auto &c : cases) {
    bare_root root(c.w, c.h);
    // The cases share one path, so later writes replace an existing file and the final count must
    // still be 1.
    std::string path = dir.path + "/p.png";
    ASSERT_EQ(headless_write_png(&root.box, nullptr, path.c_str()), 0);
    int w = 0, h = 0;
    png_size(path, &w, &h);
    EXPECT_EQ(w, c.want_w) << c.w;
    EXPECT_EQ(h, c.want_h) << c.h;
  }
  EXPECT_EQ(count_files(dir.path), 1);  // no temporary file left behind
}

// Runs a writer with the file size limited to `limit` bytes, so that the
// writes fail part way (the signal that would end the process is ignored).
int write_limited(int (*writer)(kx_box *, const kx_paint_inputs *, const char *), kx_box *root,
                  const char *path,
                  rlim_t limit) {
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  // Lowering just the soft limit lets an unprivileged process raise it again afterwards; a lowered
  // hard limit could not be undone.
  small.rlim_cur = limit;
  // Must come before the limit takes effect: with SIGXFSZ ignored, an oversized write returns an
  // error to the writer instead of ending the process.
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  int status = writer(root, nullptr, path);
  // The limit is lifted before the old handler returns, so there is no moment when an oversized
  // write could raise the signal with its former effect.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  return status;
}

#if !defined(__SANITIZE_ADDRESS__)
// The size of the process's address space in bytes, from /proc.
size_t address_space_bytes() {
  // VmSize is given in kB, hence the factor 1024. The 7 skips the label "VmSize:", and strtoull
  // skips the blanks after it. A missing line yields 0, which the caller asserts against.
  std::string status = read_file("/proc/self/status");
  size_t at = status.find("VmSize:");
  return at == std::string::npos ? 0 : (size_t)strtoull(status.c_str() + at + 7, NULL, 10) * 1024;
}

// A strip whose memory cannot be had is made with fewer rows: with the
// address space limited to a little more than the process holds, a page
// 30,000 px wide is still written whole. (Not under the address
// sanitizer, which reserves its shadow memory up front.)
TEST(Writers, PngStripsShrinkWhenMemoryRunsShort) {
  TempDir dir;
  bare_root root(30000, 600);
  std::string path = dir.path + "/wide.png";
  size_t used = address_space_bytes();
  ASSERT_GT(used, 0u);
  struct rlimit old;
  getrlimit(RLIMIT_AS, &old);
  struct rlimit small = old;
  // Leaves 8 MiB of headroom. At 4 bytes a pixel a row takes 120,000 bytes, so that is room for
  // about 69 of the 632 rows, while the whole image would need about 72 MiB.
  small.rlim_cur = used + (8u << 20);
  setrlimit(RLIMIT_AS, &small);
  int status = headless_write_png(&root.box, nullptr, path.c_str());
  // Restored before the file is read back, because cairo decodes the whole image into memory at
  // once and would not fit under the limit.
  setrlimit(RLIMIT_AS, &old);
  ASSERT_EQ(status, 0);
  cairo_surface_t *s = cairo_image_surface_create_from_png(path.c_str());
  ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_image_surface_get_width(s), 30000);
  ASSERT_EQ(cairo_image_surface_get_height(s), 632);
  const unsigned char *data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  // Samples the first and last rows and both sides of rows 32 and 256, at the left and right
  // edges, so a missing or shifted band of rows shows up.
  for (int y : {0, 31, 32, 255, 256, 631})
    for (int x : {0, 29999}) {
      uint32_t pixel;
      // Cairo stores a pixel as a 32-bit value in native byte order, so copying it whole makes the
      // comparison independent of endianness.
      memcpy(&pixel, data + (size_t)y * stride + (size_t)x * 4, 4);
      EXPECT_EQ(pixel, 0xfffefefeu) << x << "," << y;  // the canvas colour
    }
  cairo_surface_destroy(s);
  EXPECT_EQ(count_files(dir.path), 1);
}
#endif

TEST(Writers, FailedWritesLeaveTheTargetAlone) {
  TempDir dir;
  bare_root root(200, 200);
  // Both writers share the signature that write_limited expects, so one body checks the same
  // failure contract, status 2, for PNG and PDF.
  for (auto writer : {headless_write_png, headless_write_pdf}) {
    std::string path = dir.path + "/out";
    // Puts known contents in place before the limit applies, so that any damage to an existing
    // target can be seen.
    g_file_set_contents(path.c_str(), "old", -1, NULL);
    EXPECT_EQ(write_limited(writer, &root.box, path.c_str(), 64), 2);
    EXPECT_EQ(read_file(path), "old");  // never half-written
    EXPECT_EQ(count_files(dir.path), 1);
    // A folder that does not exist, and a target that is a folder.
    EXPECT_EQ(writer(&root.box, nullptr, (dir.path + "/no/such/out").c_str()), 2);
    g_mkdir((dir.path + "/d").c_str(), 0700);
    EXPECT_EQ(writer(&root.box, nullptr, (dir.path + "/d").c_str()), 2);
    EXPECT_EQ(count_files(dir.path + "/d"), 0);
    // Removed so that the second writer's round again starts with a single entry in the directory.
    g_rmdir((dir.path + "/d").c_str());
    EXPECT_EQ(writer(NULL, nullptr, path.c_str()), 2);
    EXPECT_EQ(writer(&root.box, nullptr, NULL), 2);
  }
  ASSERT_EQ(headless_write_pdf(&root.box, nullptr, (dir.path + "/ok.pdf").c_str()), 0);
  // rfind with position 0 matches at the start of the string alone, so this is a prefix test.
  EXPECT_EQ(read_file(dir.path + "/ok.pdf").rfind("%PDF", 0), 0u);
}

TEST(Dumps, TextAndLayoutLines) {
  kx_node *img = kx_node_new_element(g_strdup("img"));
  kx_node *alt = kx_node_new_element(g_strdup("img"));
  kx_element_set_attr(alt, "alt", "A cat");
  kx_box root = {}, run = {}, pic = {}, pic2 = {};
  // The root's kind stays zero from the initialiser, which the layout dump prints as "block".
  root.w = 100;
  root.h = 50;
  root.first_child = &run;
  run.kind = KX_BOX_INLINE;
  run.parent = &root;
  run.next_sibling = &pic;
  // One character more than the layout dump shows: it prints 40 and an ellipsis, while the text
  // dump prints the full 41.
  std::string text41(41, 'x');
  // The box borrows the string's buffer, so text41 must stay alive and unchanged until both dumps
  // are done.
  run.text = (char *)text41.c_str();
  pic.kind = KX_BOX_IMAGE;
  pic.node = img;
  pic.parent = &root;
  pic.next_sibling = &pic2;
  pic2.kind = KX_BOX_IMAGE;
  pic2.node = alt;
  pic2.parent = &root;
  // The fraction checks rounding in the layout dump, where 20.4 appears as 20.
  pic2.y = 20.4;
  pic2.w = 10;
  pic2.h = 10;
  GString *out = g_string_new(NULL);
  headless_dump_text(&root, out);
  EXPECT_EQ(std::string(out->str), text41 + "\n[image]\n[image: A cat]\n");
  // Empties the shared buffer, since the dumps append to it and the next comparison expects the
  // layout lines alone.
  g_string_truncate(out, 0);
  headless_dump_layout(&root, 0, out);
  EXPECT_EQ(std::string(out->str),
            "block @(0,0) 100x50\n"
            "  inline @(0,0) 0x0 text=\"" + std::string(40, 'x') + "\u2026\"\n"
            "  image @(0,0) 0x0 <img>\n"
            "  image @(0,20) 10x10 <img>\n");
  g_string_free(out, TRUE);
  kx_node_free(img);
  kx_node_free(alt);
}

// The suffix goes before the last dot of the final path component, and both slash and backslash
// end a component. So the dot in "/tmp/a.d/shot" is ignored and the suffix lands at the end, while
// "x.tar.gz" splits before ".gz". The caller frees the result with g_free, and a NULL path gives
// NULL.
TEST(OutputNames, SuffixBeforeExtension) {
  struct {
    const char *path, *want;
  } cases[] = {{"shot.png", "shot-initial.png"},
               {"/tmp/shot", "/tmp/shot-initial"},
               {"/tmp/a.d/shot", "/tmp/a.d/shot-initial"},
               {"a\\b.c\\shot", "a\\b.c\\shot-initial"},
               {"dir/x.tar.gz", "dir/x.tar-initial.gz"}};
  for (auto &c : cases) {
    char *got = headless_suffix_before_ext(c.path, "-initial");
    EXPECT_STREQ(got, c.want);
    g_free(got);
  }
  EXPECT_EQ(headless_suffix_before_ext(NULL, "-initial"), nullptr);
}

TEST(OutputNames, PrintableEscapesControls) {
  struct {
    const char *text, *want;
  } cases[] = {{"plain é", "plain é"},
               {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
               {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
               {"c1\xc2\x85!", "c1\\u0085!"},
               {"bad\xff", "bad\\xff"},
               {NULL, ""}};
  for (auto &c : cases) {
    char *got = headless_printable(c.text);
    EXPECT_STREQ(got, c.want);
    g_free(got);
  }
}

// Differs from headless_printable in letting tabs and line feeds through. A carriage return is
// still escaped, like the other controls.
TEST(OutputNames, PrintableTextKeepsTabsAndLineFeeds) {
  struct {
    const char *text, *want;
  } cases[] = {{"a\nb\tc", "a\nb\tc"},
               {"cr\r\x1b[0m\x7f", "cr\\r\\x1b[0m\\x7f"},
               {"c1\xc2\x9b!\xfe", "c1\\u009b!\\xfe"},
               {NULL, ""}};
  for (auto &c : cases) {
    char *got = headless_printable_text(c.text);
    EXPECT_STREQ(got, c.want);
    g_free(got);
  }
}

// An image laid out inside a run sits in the run's text as the object mark
// (U+FFFC); the text dump prints its image line there instead.
TEST(Dumps, ImagesInsideRunsGetTheirOwnLines) {
  kx_node *cat = kx_node_new_element(g_strdup("img"));
  kx_element_set_attr(cat, "alt", "A cat");
  kx_node *bare = kx_node_new_element(g_strdup("img"));
  kx_node *span = kx_node_new_element(g_strdup("span"));
  kx_box root = {}, run = {}, pic = {}, pic2 = {}, other = {};
  pic.kind = KX_BOX_IMAGE;
  pic.node = cat;
  pic2.kind = KX_BOX_IMAGE;
  pic2.node = bare;
  // A box in the run that is not an image: its mark stays in the dump as U+FFFC, and no image line
  // is printed.
  other.kind = KX_BOX_BLOCK;
  other.node = span;
  root.first_child = &run;
  run.kind = KX_BOX_INLINE;
  run.parent = &root;
  // "a<cat>b\x01<bare><other>" with the atomics listed out of order.
  std::string text = "a\xEF\xBF\xBC" "b\x01\xEF\xBF\xBC\xEF\xBF\xBC";
  run.text = (char *)text.c_str();
  // Starts an empty array for the append below. The element size must be the same in the copy,
  // append and free calls.
  run.atomics = kx_box_array_copy(NULL, 0, sizeof(kx_atomic_inline));
  // The numbers are byte offsets into the run's text. A mark takes 3 bytes, so with "a" at 0 the
  // marks begin at 1, at 6 after "b" and the control byte, and at 9. The dump has to match boxes
  // by offset, not by their order in this array.
  kx_atomic_inline a[] = {{6, &pic2}, {1, &pic}, {9, &other}};
  kx_box_array_append(&run.atomics, a, 3, sizeof(kx_atomic_inline));
  GString *out = g_string_new(NULL);
  headless_dump_text(&root, out);
  EXPECT_EQ(std::string(out->str), "a\n[image: A cat]\nb\\x01\n[image]\n\xEF\xBF\xBC\n");
  g_string_free(out, TRUE);
  kx_box_array_free(run.atomics, sizeof(kx_atomic_inline));
  kx_node_free(cat);
  kx_node_free(bare);
  kx_node_free(span);
}

// The form's data replaces a query in the action but keeps its fragment, and an empty form still
// leaves a bare "?". In the long case, a checked box without a value sends "on". Unchecked,
// disabled and nameless controls are left out, as are options that are disabled or in a disabled
// group. With no submitter the submit button is not sent either, while a control outside the form
// joins through its form attribute.
TEST(FormSubmit, GetUrlFromTheDataSet) {
  struct {
    const char *html, *want;
  } cases[] = {
      {"<form id=f action='/s?x=1'><input name=q value='a b'></form>", "/s?q=a+b"},
      {"<form id=f action='/s#f'><input name=q value=1></form>", "/s?q=1#f"},
      {"<form id=f action='/s?old=1#top'><input name=q value=1></form>", "/s?q=1#top"},
      {"<form id=f><input name=a value=1><input type=checkbox name=c>"
       "<input type=checkbox name=d checked><input type=radio name=r value=v checked>"
       "<input type=submit name=s value=go><input name=x disabled value=no>"
       "<textarea name=t>hi there</textarea>"
       "<select name=one><option>A<option selected value=b>B</select>"
       "<select name=many multiple><option selected>1<option>2"
       "<optgroup disabled><option selected>3</optgroup><option selected disabled>4</select>"
       "<input value=noname></form><input name=outside value=1>"
       "<input name=owned form=f value=2>",
       "?a=1&d=on&r=v&t=hi+there&one=b&many=1&owned=2"},
      {"<form id=f action=/e></form>", "/e?"},
  };
  for (auto &c : cases) {
    kx_node *doc = kx_html_parse(c.html, -1);
    headless_nav nav = {};
    headless_js_form_submit(kx_node_find_by_id(doc, "f"), NULL, &nav);
    EXPECT_STREQ(nav.url, c.want) << c.html;
    // A missing post body is how the navigation record marks a GET.
    EXPECT_EQ(nav.post_body, nullptr);
    headless_nav_clear(&nav);
    kx_node_free(doc);
  }
}

TEST(FormSubmit, SubmitterAndPostBodies) {
  struct {
    const char *html, *url, *type, *body;  // type NULL: a GET
  } cases[] = {
      // The submitter's own pair is sent, and its formaction and formmethod win.
      {"<form id=f action=/a><input name=q value=1>"
       "<button id=s name=go value=yes formaction=/b></button></form>",
       "/b?q=1&go=yes", NULL, NULL},
      {"<form id=f method=post action=/p><input name=q value='a&b'>"
       "<input id=s type=submit name=s value=Send></form>",
       "/p", "application/x-www-form-urlencoded", "q=a%26b&s=Send"},
      {"<form id=f method=post action=/p><input name=q value=1>"
       "<button id=s formmethod=get>go</button></form>",
       "/p?q=1", NULL, NULL},
      {"<form id=f method=get action=/p><input name=q value=1>"
       "<button id=s formmethod=POST>go</button></form>",
       "/p", "application/x-www-form-urlencoded", "q=1"},
  };
  for (auto &c : cases) {
    kx_node *doc = kx_html_parse(c.html, -1);
    headless_nav nav = {};
    // The record starts with a URL on the heap, so submission must replace an earlier navigation
    // and not merely fill an empty record.
    nav.url = g_strdup("replaced");
    headless_js_form_submit(kx_node_find_by_id(doc, "f"), kx_node_find_by_id(doc, "s"), &nav);
    EXPECT_STREQ(nav.url, c.url) << c.html;
    // EXPECT_STREQ treats two NULLs as equal, so the GET rows also verify that no content type was
    // set.
    EXPECT_STREQ(nav.post_type, c.type) << c.html;
    std::string body = nav.post_body ? std::string((const char *)nav.post_body->data,
                                                   nav.post_body->len)
                                     : "";
    EXPECT_EQ(body, c.body ? c.body : "") << c.html;
    headless_nav_clear(&nav);
    kx_node_free(doc);
  }
  // multipart: a part per pair and the closing delimiter.
  kx_node *doc = kx_html_parse(
      "<form id=f method=post enctype=multipart/form-data action=/m>"
      "<input name=a value=1></form>", -1);
  headless_nav nav = {};
  headless_js_form_submit(kx_node_find_by_id(doc, "f"), NULL, &nav);
  // Stops the test here if the type is missing, because the pointer arithmetic and body access
  // below depend on a multipart result.
  ASSERT_NE(nav.post_type, nullptr);
  ASSERT_TRUE(g_str_has_prefix(nav.post_type, "multipart/form-data; boundary="));
  // The boundary is whatever follows the prefix, so the test does not depend on a particular
  // value.
  std::string boundary = nav.post_type + strlen("multipart/form-data; boundary=");
  std::string body((const char *)nav.post_body->data, nav.post_body->len);
  // The blank line separates the part's headers from its value, and the line break after the value
  // belongs to the next delimiter.
  EXPECT_NE(body.find("name=\"a\"\r\n\r\n1\r\n"), std::string::npos) << body;
  // The closing delimiter is the boundary plus 6 characters: two dashes before it, two after, and
  // CR LF. The size check comes first because the unsigned subtraction would wrap on a shorter
  // body.
  EXPECT_TRUE(body.size() > boundary.size() + 6 &&
              body.compare(body.size() - boundary.size() - 6, std::string::npos,
                           "--" + boundary + "--\r\n") == 0)
      << body;
  headless_nav_clear(&nav);
  kx_node_free(doc);
}

}  // namespace
