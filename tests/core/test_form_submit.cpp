// Form submission: triggers, radio groups, the form data set in both
// encodings (byte for byte), chosen files kept by the engine, multipart file
// parts, the first invalid control and the boundary.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib/gstdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "core/kx_core.h"
#include "tests/support/sanitizer.h"

namespace {

// A fixed boundary lets the expected bodies be written out byte for byte, since
// kx_multipart_boundary gives a new one at each call. It has the same shape as a generated one:
// the prefix and 32 hex digits.
const char kBoundary[] = "----KestravaFormBoundary0123456789abcdef0123456789abcdef";

// Owns the parsed tree and frees it when it goes out of scope. Nodes obtained through id() or root
// are borrowed and must not be used after that, unless they were first detached from the tree.
struct Doc {
  kx_node *root;
  explicit Doc(const char *html) : root(kx_html_parse(html, -1)) {}
  ~Doc() { kx_node_free(root); }
  // A missing id is recorded as a failure, but the NULL is still returned: the fatal ASSERT macros
  // work only in functions returning void.
  kx_node *id(const char *id) {
    kx_node *n = kx_node_find_by_id(root, id);
    EXPECT_NE(n, nullptr) << "no element with id " << id;
    return n;
  }
  // The bodies of the whole document: controls outside the form that name it
  // with a form attribute take part.
  std::string urlencoded(const char *form, kx_node *submitter = NULL) {
    GString *s = g_string_new(NULL);
    // The flag starts at 1 to say that no pair has been written yet. The first pair then gets no
    // "&" in front and sets the flag to 0.
    int first = 1;
    kx_form_collect_inputs(id(form), root, root, s, &first, submitter);
    // Copied by length and not as a C string, so a NUL byte would stay visible in the comparison.
    // The copy has to come before the GString and its buffer are freed.
    std::string r(s->str, s->len);
    g_string_free(s, TRUE);
    return r;
  }
  // The multipart body without its closing delimiter; *left_out receives
  // the collector's count of files left out.
  std::string multipart(const char *form, kx_node *submitter = NULL, int *left_out = NULL) {
    GString *s = g_string_new(NULL);
    int n = kx_form_collect_multipart(id(form), root, root, s, kBoundary, submitter);
    if (left_out) *left_out = n;
    std::string r(s->str, s->len);
    g_string_free(s, TRUE);
    return r;
  }
};

// Gives the assertions on a validation result something to print: without an element the text is
// "(none)", which equals none of the ids used in the tests.
const char *attr_id(kx_node *el) { return el ? kx_element_get_attr(el, "id") : "(none)"; }

// Builds the expected part for a plain control: delimiter line, header, blank line, value, CRLF.
// The name goes in unchanged, so a test that needs quoting passes the quoted form, such as
// "q%22%0D%0A".
std::string field(const char *name, const char *value) {
  return std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name +
         "\"\r\n\r\n" + value + "\r\n";
}

// Builds the expected part for a file input. The contents come as a std::string because a file may
// hold NUL bytes. An empty filename with application/octet-stream and no bytes is what an input
// without a chosen file sends.
std::string file_part(const char *name, const char *filename, const char *type,
                      const std::string &bytes) {
  return std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name +
         "\"; filename=\"" + filename + "\"\r\nContent-Type: " + type + "\r\n\r\n" + bytes +
         "\r\n";
}

// A scratch directory removed with its files at the end of a test.
struct TempDir {
  char *path;
  // GLib replaces the XXXXXX with characters that make the name unique, so tests running at the
  // same time do not share a directory. The returned string is owned here and freed in the
  // destructor.
  TempDir() : path(g_dir_make_tmp("kx-form-XXXXXX", NULL)) {}
  ~TempDir() {
    GDir *d = g_dir_open(path, 0, NULL);
    // If the directory could not be opened, the condition gives NULL at once and the loop is
    // skipped. GLib leaves out "." and "..", so the loop meets only entries made by the test.
    while (const char *n = d ? g_dir_read_name(d) : NULL) {
      std::string p = file(n);
      if (g_file_test(p.c_str(), G_FILE_TEST_IS_DIR))
        g_rmdir(p.c_str());
      else
        g_unlink(p.c_str());
    }
    if (d) g_dir_close(d);
    // This works only on an empty directory, so it has to follow the loop that deletes the
    // entries.
    g_rmdir(path);
    g_free(path);
  }
  std::string file(const char *name) const { return std::string(path) + "/" + name; }
  std::string write(const char *name, const std::string &bytes) const {
    std::string p = file(name);
    // The size is passed explicitly so that contents with NUL bytes, like the PNG header used
    // below, are written whole.
    EXPECT_TRUE(g_file_set_contents(p.c_str(), bytes.data(), (gssize)bytes.size(), NULL));
    return p;
  }
};

// ---------------------------------------------------------------------------
// Triggers

TEST(FormSubmit, Triggers) {
  // The markup mixes the case of the type values, because SUBMIT, Image and RESET must count like
  // their lower-case forms. A button with no type submits, an input with no type does not, and a
  // div is no trigger whatever its type says.
  Doc d(
      "<button id=b1>x</button><button id=b2 type=SUBMIT>x</button>"
      "<button id=b3 type=''>x</button><button id=b4 type=button>x</button>"
      "<button id=b5 type=reset>x</button><input id=i1 type=submit>"
      "<input id=i2 type=Image><input id=i3 type=reset><input id=i4>"
      "<input id=i5 type=RESET><div id=d1 type=submit></div>");
  struct {
    const char *id;
    int submit, reset;
  } cases[] = {{"b1", 1, 0}, {"b2", 1, 0}, {"b3", 0, 0}, {"b4", 0, 0}, {"b5", 0, 1},
               {"i1", 1, 0}, {"i2", 1, 0}, {"i3", 0, 1}, {"i4", 0, 0}, {"i5", 0, 1},
               {"d1", 0, 0}};
  for (auto &c : cases) {
    EXPECT_EQ(kx_form_is_submit_trigger(d.id(c.id)), c.submit) << c.id;
    EXPECT_EQ(kx_form_is_reset_trigger(d.id(c.id)), c.reset) << c.id;
  }
  // Both queries accept NULL and answer no, so a caller may pass on the result of a failed lookup.
  EXPECT_EQ(kx_form_is_submit_trigger(NULL), 0);
  EXPECT_EQ(kx_form_is_reset_trigger(NULL), 0);
}

// ---------------------------------------------------------------------------
// Encoders

TEST(FormSubmit, UrlencodedBytes) {
  // A space becomes "+", and the letters, digits and "*-._" stay as they are. The other bytes here
  // become "%" and two upper-case hex digits, "~" included. Text is escaped byte by byte, so the
  // three UTF-8 bytes of the euro sign give %E2%82%AC.
  struct {
    const char *text, *encoded;
  } cases[] = {
      {"a b&c", "a+b%26c"},
      {"~", "%7E"},
      {"*-._AZaz09", "*-._AZaz09"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {"\xe2\x82\xac", "%E2%82%AC"},
      {"=+%/?#\r\n", "%3D%2B%25%2F%3F%23%0D%0A"},
      {"", ""},
  };
  for (auto &c : cases) {
    GString *s = g_string_new(NULL);
    kx_form_urlencoded_append(s, c.text);
    EXPECT_EQ(std::string(s->str), c.encoded) << c.text;
    g_string_free(s, TRUE);
  }
  GString *s = g_string_new(NULL);
  int first = 1;
  kx_form_urlencoded_append_pair(s, &first, "a b", "1");
  EXPECT_EQ(first, 0);
  // The flag is now 0, so this pair starts with "&". The NULL value is written as an empty one,
  // giving "&n=".
  kx_form_urlencoded_append_pair(s, &first, "n", NULL);
  // From here on each call lacks something it needs: the flag, the name, the buffer or the text.
  // They must leave the buffer unchanged, so the result still ends in "n=".
  kx_form_urlencoded_append_pair(s, NULL, "x", "y");
  kx_form_urlencoded_append_pair(s, &first, NULL, "y");
  kx_form_urlencoded_append_pair(NULL, &first, "x", "y");
  kx_form_urlencoded_append(s, NULL);
  EXPECT_EQ(std::string(s->str), "a+b=1&n=");
  g_string_free(s, TRUE);
}

TEST(FormSubmit, MultipartQuotingAndBoundary) {
  GString *s = g_string_new(NULL);
  // A quote, CR or LF would end the quoted name or its header line, so each is escaped. The
  // percent sign is left alone: "d%e" comes out unchanged.
  kx_multipart_quote_field(s, "a\"b\rc\nd%e");
  kx_multipart_quote_field(s, NULL);
  kx_multipart_quote_field(NULL, "x");
  EXPECT_EQ(std::string(s->str), "a%22b%0Dc%0Ad%e");
  g_string_truncate(s, 0);
  // The field name must pass through the same quoting, and a NULL value must still give a complete
  // part with an empty body.
  multipart_append_field(s, kBoundary, "q\"\r\n", NULL);
  EXPECT_EQ(std::string(s->str), field("q%22%0D%0A", ""));
  g_string_free(s, TRUE);

  char *a = kx_multipart_boundary(), *b = kx_multipart_boundary();
  for (const char *x : {a, b}) {
    // Fatal on purpose: the next line steps over the prefix by its length, which would point past
    // the end of a shorter string.
    ASSERT_TRUE(g_str_has_prefix(x, "----KestravaFormBoundary"));
    const char *hex = x + strlen("----KestravaFormBoundary");
    ASSERT_EQ(strlen(hex), 32u) << x;
    for (const char *p = hex; *p; p++) EXPECT_TRUE(g_ascii_isdigit(*p) || (*p >= 'a' && *p <= 'f')) << x;
  }
  // Two calls in a row must differ, which a constant or a value fixed per process would not.
  EXPECT_STRNE(a, b);
  g_free(a);
  g_free(b);
}

// ---------------------------------------------------------------------------
// The form data set

TEST(FormSubmit, FormDataSet) {
  // Controls without a pair in the result are each left out for one reason: unchecked, a button
  // that did not submit, a file input, an empty or absent name, disabled directly or by the
  // fieldset, inside a template, or owned by no form. A checked box without a value sends "on".
  // The outside input joins through its form attribute and comes last, in tree order.
  Doc d(
      "<form id=f>"
      "<input name=q value='a b&amp;c'><input type=checkbox name=c checked>"
      "<input type=checkbox name=d><input type=radio name=r value=2 checked>"
      "<input name=empty><input type=hidden name=h value=~>"
      "<input type=button name=btn value=x><input type=reset name=rs value=x>"
      "<input type=file name=up><input name='' value=nameless><input value=noname>"
      "<textarea name=t>line</textarea>"
      "<select name=s><option>one<option value=2 selected>two</select>"
      "<fieldset disabled><input name=off value=1></fieldset>"
      "<input name=dis value=1 disabled>"
      "<template><input name=tpl value=1></template>"
      "</form>"
      "<input name=outside value=o form=f><input name=stray value=s>");
  EXPECT_EQ(d.urlencoded("f"), "q=a+b%26c&c=on&r=2&empty=&h=%7E&t=line&s=2&outside=o");
}

TEST(FormSubmit, FormDataSetUsesTheCurrentState) {
  Doc d(
      "<form id=f><input name=q id=q value=default><input type=checkbox name=c id=c checked>"
      "<input type=checkbox name=d id=cd><textarea name=t id=t>default</textarea>"
      "<select name=s><option id=o1 selected>one<option id=o2>two</select></form>");
  // The setters change the current state and leave the defaults from the markup alone, which is
  // what lets the reset below bring them back.
  kx_form_control_set_value(d.id("q"), "typed");
  kx_form_control_set_checked(d.id("c"), 0);
  kx_form_control_set_checked(d.id("cd"), 1);
  kx_form_control_set_value(d.id("t"), "edited");
  // Only o2 is set here; in a single select that must also deselect o1, or the body would hold a
  // second "s" pair.
  kx_option_set_selected(d.id("o2"), 1);
  EXPECT_EQ(d.urlencoded("f"), "q=typed&d=on&t=edited&s=two");
  // The reset accepts NULL for its last two arguments and still reaches the controls inside the
  // form. Box "d" leaves the body again because it is unchecked by default.
  kx_form_reset_owned_controls(d.id("f"), NULL, NULL);
  EXPECT_EQ(d.urlencoded("f"), "q=default&c=on&t=default&s=one");
}

TEST(FormSubmit, Submitters) {
  // None of the buttons has a pair without a submitter, so each body below comes from the
  // submitter alone. An input of type submit without a value falls back to "Submit". An image
  // input sends two coordinates in place of its value, and both are 0 before a click.
  Doc d(
      "<form id=f><input type=submit name=go id=go><input type=submit name=no id=no value=N>"
      "<button name=b id=b>OK</button><button name=bv id=bv value=V>OK</button>"
      "<button name=bb id=bb type=button value=x>OK</button>"
      "<input type=image name=img id=img value=ignored></form>");
  struct {
    const char *submitter, *body;
  } cases[] = {
      {NULL, ""},
      {"go", "go=Submit"},
      {"no", "no=N"},
      // A button without a value sends the empty string, not its label.
      {"b", "b="},
      {"bv", "bv=V"},
      {"bb", ""},
      {"img", "img.x=0&img.y=0"},
  };
  for (auto &c : cases)
    EXPECT_EQ(d.urlencoded("f", c.submitter ? d.id(c.submitter) : NULL), c.body)
        << (c.submitter ? c.submitter : "none");
  // Fractions are cut off and not rounded: 12.7 gives 12 and 3.2 gives 3.
  kx_form_image_click(d.id("img"), 12.7, 3.2);
  EXPECT_EQ(d.urlencoded("f", d.id("img")), "img.x=12&img.y=3");
  // Out-of-range points are clamped: a negative coordinate becomes 0, and 1e300 becomes 10 to the
  // power of 15, written in plain digits without an exponent.
  kx_form_image_click(d.id("img"), -5, 1e300);
  EXPECT_EQ(d.urlencoded("f", d.id("img")), "img.x=0&img.y=1000000000000000");
  EXPECT_EQ(d.multipart("f", d.id("b")), field("b", ""));
}

TEST(FormSubmit, SelectedOptions) {
  // Options "b" and "e" are selected but disabled, one through its optgroup and one directly, so
  // only "a" and "c" count for m. Select "s" has nothing but a disabled option and "e" has no
  // options, so neither gives a pair. In "p" nothing is marked selected, so the first option is
  // used, with its value and not its label.
  Doc d(
      "<form id=f>"
      "<select id=m name=m multiple><option selected>a</option>"
      "<optgroup disabled><option selected>b</option></optgroup>"
      "<optgroup><option selected>c</option><option>d</option></optgroup>"
      "<option selected disabled>e</option></select>"
      "<select id=s name=s><optgroup disabled><option selected>x</option></optgroup></select>"
      "<select id=e name=e></select>"
      "<select id=p name=p><option value=first>1<option>2</select>"
      "</form>");
  GPtrArray *m = form_selected_options(d.id("m"));
  // Fatal, because the next lines index the first two entries.
  ASSERT_EQ(m->len, 2u);
  char *v0 = kx_option_value_dup((kx_node *)m->pdata[0]);
  char *v1 = kx_option_value_dup((kx_node *)m->pdata[1]);
  EXPECT_STREQ(v0, "a");
  EXPECT_STREQ(v1, "c");
  g_free(v0);
  g_free(v1);
  // Frees the array and its pointer storage only; the option nodes in it still belong to the
  // document.
  g_ptr_array_free(m, TRUE);
  EXPECT_EQ(d.urlencoded("f"), "m=a&m=c&p=first");
  // A NULL select gives an empty array and not NULL, so callers can read its length without a
  // check but still have to free it.
  GPtrArray *none = form_selected_options(NULL);
  EXPECT_EQ(none->len, 0u);
  g_ptr_array_free(none, TRUE);
}

TEST(FormSubmit, MultipartBody) {
  Doc d(
      "<form id=f><input name=q value='a b'><input type=checkbox name=c checked>"
      "<input type=file name=up><textarea name=t>caf\xc3\xa9</textarea>"
      "<input type=submit name=go id=go></form>");
  // Parts come in tree order. The file input without a choice keeps its place with an empty part,
  // and the text area's UTF-8 bytes go out raw, unlike in the urlencoded body.
  std::string expected = field("q", "a b") + field("c", "on") +
                         file_part("up", "", "application/octet-stream", "") +
                         field("t", "caf\xc3\xa9") + field("go", "Submit");
  int left_out = -1;
  EXPECT_EQ(d.multipart("f", d.id("go"), &left_out), expected);
  // An input with no chosen file is not a file left out, so the count stays 0.
  EXPECT_EQ(left_out, 0);
}

// ---------------------------------------------------------------------------
// Chosen files

TEST(FormFiles, ChosenFileParts) {
  TempDir dir;
  // The length is given because the data holds NUL bytes: without it the string would end after
  // the first 8 of its 16 bytes.
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  std::string png_path = dir.write("x.png", png);
  // The quotes in the file name check that the filename parameter is escaped in the same way as a
  // field name.
  std::string txt_path = dir.write("a \"b\".txt", "hello\n");
  Doc d(
      "<form id=f><input type=file name=pic id=pic><input type=file name=doc id=doc>"
      "<input type=file name=gone id=gone></form>");
  ASSERT_EQ(kx_form_file_choose(d.id("pic"), png_path.c_str()), 1);
  ASSERT_EQ(kx_form_file_choose(d.id("doc"), txt_path.c_str()), 1);
  // Choosing records the path without checking that the file exists, so this succeeds. The missing
  // file shows only when the body is built or the file is read.
  ASSERT_EQ(kx_form_file_choose(d.id("gone"), dir.file("missing").c_str()), 1);
  int left_out = -1;
  std::string body = d.multipart("f", NULL, &left_out);
  // The file that no longer exists gives no part and is counted.
  EXPECT_EQ(body, file_part("pic", "x.png", "image/png", png) +
                      file_part("doc", "a %22b%22.txt", "text/plain", "hello\n"));
  EXPECT_EQ(left_out, 1);
  // Files never appear in the urlencoded body.
  EXPECT_EQ(d.urlencoded("f"), "");
  // Scripts and pages see the base name only.
  char *name = kx_form_file_chosen_name(d.id("pic"));
  EXPECT_STREQ(name, "x.png");
  g_free(name);
  // The bytes of the chosen file, read for scripts; none for a missing file.
  size_t length = 0;
  char *bytes = kx_form_file_read(d.id("pic"), &length);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(bytes, length), png);
  g_free(bytes);
  // The length still holds 16 from the read above, so the check that follows proves that a failed
  // read sets it to 0.
  EXPECT_EQ(kx_form_file_read(d.id("gone"), &length), nullptr);
  EXPECT_EQ(length, 0u);
  // The id stands for the act of choosing and not for the path: choosing the same file again must
  // give a new id.
  uint64_t first_choice = kx_form_file_choice_id(d.id("pic"));
  kx_form_file_choose(d.id("pic"), png_path.c_str());
  EXPECT_NE(kx_form_file_choice_id(d.id("pic")), first_choice);
  // Clearing the choice gives the empty part again.
  EXPECT_EQ(kx_form_file_choose(d.id("pic"), NULL), 1);
  EXPECT_EQ(kx_form_file_has_choice(d.id("pic")), 0);
  EXPECT_EQ(kx_form_file_chosen_name(d.id("pic")), nullptr);
}

TEST(FormFiles, OnlyRegularFilesWithinTheCap) {
  TempDir dir;
  std::string big = dir.file("big.bin");
  int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // A sparse file one byte over the cap.
  ASSERT_EQ(ftruncate(fd, (off_t)KX_FORM_FILE_MAX_BYTES + 1), 0);
  close(fd);
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A device whose data never ends, a file over the cap, a pipe and a directory. Opening a pipe
  // for reading normally waits for a writer, so code that does so would hang here and not merely
  // fail.
  const char *refused[] = {"/dev/zero", big.c_str(), fifo.c_str(), dir.path};
  for (const char *path : refused) {
    GString *s = g_string_new(NULL);
    EXPECT_EQ(multipart_append_file(s, kBoundary, "f", path), 0) << path;
    // A refusal must leave the buffer untouched: headers without contents would corrupt the
    // multipart body.
    EXPECT_EQ(s->len, 0u) << path;
    g_string_free(s, TRUE);
  }
  // Exactly at the cap is fine (sparse, so cheap to make).
  std::string edge = dir.file("edge.bin");
  fd = open(edge.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, (off_t)KX_FORM_FILE_MAX_BYTES), 0);
  close(fd);
  GString *s = g_string_new(NULL);
  EXPECT_EQ(multipart_append_file(s, kBoundary, "f", edge.c_str()), 1);
  // The part holds the delimiter and headers besides the contents, so it must be longer than the
  // cap itself.
  EXPECT_GT(s->len, (gsize)KX_FORM_FILE_MAX_BYTES);
  g_string_free(s, TRUE);
}

TEST(FormFiles, PageCannotChooseAFile) {
  // The attribute a page can write is not a chosen file.
  Doc d(
      "<form id=f><input type=file name=up id=up data-kx-file-path=/etc/passwd>"
      "<input name=t id=t></form>");
  EXPECT_EQ(kx_form_has_file_upload(d.id("f"), d.id("f"), d.root), 0);
  EXPECT_EQ(d.multipart("f"), file_part("up", "", "application/octet-stream", "") + field("t", ""));
  EXPECT_EQ(kx_form_file_chosen_name(d.id("up")), nullptr);
  // Only file inputs take a choice.
  EXPECT_EQ(kx_form_file_choose(d.id("t"), "/etc/hostname"), 0);
  EXPECT_EQ(kx_form_file_has_choice(d.id("t")), 0);
  EXPECT_EQ(kx_form_file_choose(NULL, "/etc/hostname"), 0);
}

TEST(FormFiles, HasFileUpload) {
  // Two of the inputs sit outside the form they belong to: "other" names g, and "dis" names f but
  // is disabled by its fieldset. The last argument is the document in each call, while the second
  // widens the walk from the form to the whole tree.
  Doc d(
      "<form id=f><input type=FILE id=a name=a></form><form id=g></form>"
      "<input type=file id=other form=g name=o>"
      "<fieldset disabled><input type=file id=dis form=f name=d></fieldset>");
  kx_node *f = d.id("f");
  EXPECT_EQ(kx_form_has_file_upload(f, f, d.root), 0);
  kx_form_file_choose(d.id("other"), "/tmp/x");
  kx_form_file_choose(d.id("dis"), "/tmp/x");
  // Both choices are in the walked tree, yet neither counts for f: one input belongs to g and the
  // other is disabled.
  EXPECT_EQ(kx_form_has_file_upload(f, d.root, d.root), 0);
  EXPECT_EQ(kx_form_has_file_upload(d.id("g"), d.root, d.root), 1);
  kx_form_file_choose(d.id("a"), "/tmp/x");
  EXPECT_EQ(kx_form_has_file_upload(f, f, d.root), 1);
  EXPECT_EQ(kx_form_has_file_upload(NULL, f, d.root), 0);
}

TEST(FormFiles, ChoiceIsDroppedWithTheNode) {
  Doc d("<form id=f><input type=file id=a name=a></form>");
  // Detached first, so that it can be freed on its own while the Doc still frees the rest of the
  // tree.
  kx_node *input = kx_node_remove(d.id("a"));
  kx_form_file_choose(input, "/tmp/x");
  ASSERT_EQ(kx_form_file_has_choice(input), 1);
  kx_node_free(input);
  // NOTE: the freed pointer is only used as a key here, never followed.
  EXPECT_EQ(kx_form_file_has_choice(input), 0);
}

TEST(FormFiles, NoRecordReachesANodeAtAReusedAddress) {
  // Each side table of the form layer (chosen files, image click points,
  // control states, active modals) gets entries for nodes that are then
  // freed; the same markup parsed again, often at the same addresses, must
  // start clean every time.
  const char *html =
      "<form id=f><input type=file id=file name=up><input type=image id=img name=i>"
      "<input id=t name=t value=a><dialog id=d></dialog></form>";
  // Under AddressSanitizer the addresses seldom repeat, and a table that
  // follows a freed node is reported in the first round.
  const int rounds = kx_test_asan ? 10 : 300;
  // Sums each trace of an earlier document over all the rounds, so a single check at the end
  // covers them.
  int carried = 0;
  for (int i = 0; i < rounds; i++) {
    {
      // The inner scope ends this document before the next one is parsed, which gives the
      // allocator the chance to hand out the same addresses again.
      Doc a(html);
      kx_form_file_choose(a.id("file"), "/tmp/chosen");
      kx_form_image_click(a.id("img"), 5, 7);
      kx_node_set_editable_value(a.id("t"), "edited");  // kept apart from the default "a"
      kx_dom_set_active_modal(a.root, a.id("d"));
    }
    Doc b(html);
    carried += kx_form_file_has_choice(b.id("file"));
    carried += kx_dom_active_modal(b.root) != NULL;
    carried += kx_form_control_value_dirty(b.id("t"));
    // A value left marked as edited would hide this change of the attribute, so reading back
    // "typed" shows that the control started clean.
    kx_element_set_attr(b.id("t"), "value", "typed");
    char *value = kx_form_control_value_dup(b.id("t"));  // clean: follows the attribute
    carried += strcmp(value, "typed") != 0;
    g_free(value);
    // With the image input as submitter, a click point carried over would show up as 5 and 7 in
    // place of the zeros.
    carried += b.urlencoded("f", b.id("img")).find("i.x=0&i.y=0") == std::string::npos;
  }
  EXPECT_EQ(carried, 0);
}

// ---------------------------------------------------------------------------
// Walks

// Builds form > div x depth > input name=deep value=1 by hand (the parser
// limits nesting) and returns the form; the tree hangs below a document.
kx_node *deep_form(kx_node *doc, int depth) {
  kx_node *form = kx_node_new_element(g_strdup("form"));
  kx_node_append_child(doc, form);
  kx_node *at = form;
  for (int i = 0; i < depth; i++) {
    kx_node *div = kx_node_new_element(g_strdup("div"));
    kx_node_append_child(at, div);
    at = div;
  }
  kx_node *input = kx_node_new_element(g_strdup("input"));
  kx_element_set_attr(input, "name", "deep");
  kx_element_set_attr(input, "value", "1");
  kx_element_set_attr(input, "required", "");
  // The value "1" meets the required attribute but is shorter than 2 characters. The same input is
  // therefore part of the form data and also the first invalid control.
  kx_element_set_attr(input, "minlength", "2");
  kx_node_append_child(at, input);
  return form;
}

TEST(FormWalks, ReachEveryDepth) {
  kx_node *doc = kx_node_new_document();
  // At 100000 levels a walk that makes a nested call per level is likely to run out of stack. The
  // two collectors, the validation and the final free all have to cope with this depth.
  kx_node *form = deep_form(doc, 100000);
  GString *s = g_string_new(NULL);
  int first = 1;
  kx_form_collect_inputs(form, form, doc, s, &first, NULL);
  EXPECT_STREQ(s->str, "deep=1");
  g_string_truncate(s, 0);
  kx_form_collect_multipart(form, form, doc, s, kBoundary, NULL);
  EXPECT_EQ(std::string(s->str), field("deep", "1"));
  g_string_free(s, TRUE);
  kx_node *invalid = kx_form_first_invalid(form, form, doc);
  ASSERT_NE(invalid, nullptr);
  EXPECT_STREQ(kx_element_get_attr(invalid, "name"), "deep");
  // The form was appended to the document, so this frees the whole tree.
  kx_node_free(doc);
}

TEST(FormWalks, TemplateContentsAreSkipped) {
  Doc d(
      "<form id=f><template><input name=a value=1 required></template>"
      "<input type=radio name=r id=r1 checked></form>"
      "<input type=radio name=s id=o1 checked>"
      "<template id=t><input type=radio name=s checked></template>");
  EXPECT_EQ(d.urlencoded("f"), "r=on");
  EXPECT_EQ(kx_form_first_invalid(d.id("f"), NULL, d.root), nullptr);
  // Both radios are formless, but the one in the template is inert: clearing
  // the group of the other must not reach it.
  kx_clear_radio_group_for(d.root, d.id("o1"));
  kx_node *inert = kx_node_find_first_element(d.id("t"), "input");
  ASSERT_NE(inert, nullptr);
  EXPECT_NE(kx_element_get_attr(inert, "checked"), nullptr);
}

// ---------------------------------------------------------------------------
// Radio groups

TEST(FormRadios, ClearGroup) {
  // The group of "b" is made of radios with exactly the same name and the same form owner. So "a"
  // and the outside "f1" are in it, while "c" differs in the case of its name, "d" is a checkbox
  // and "e" belongs to the other form.
  Doc d(
      "<form id=f><input type=radio name=r id=a checked><input type=RADIO name=r id=b checked>"
      "<input type=radio name=R id=c checked><input type=checkbox name=r id=d checked></form>"
      "<form id=g><input type=radio name=r id=e checked></form>"
      "<input type=radio name=r id=f1 form=f checked>"
      "<input type=radio id=n1 checked><input type=radio id=n2 checked>");
  // The root may be NULL here, and the call still has to reach "f1", which lies outside the form
  // element.
  kx_clear_radio_group_for(NULL, d.id("b"));
  struct {
    const char *id;
    int checked;
  } after[] = {{"a", 0}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}, {"f1", 0}};
  for (auto &c : after) {
    EXPECT_EQ(kx_form_control_checked(d.id(c.id)), c.checked) << c.id;
    EXPECT_NE(kx_element_get_attr(d.id(c.id), "checked"), nullptr) << c.id;  // defaults stay
  }
  // A reset shows the defaults again.
  kx_form_reset_owned_controls(d.id("f"), d.root, d.root);
  // "a" and "f1" share a group and are both checked again: the reset restores each control's own
  // default and does not enforce that only one is on.
  EXPECT_EQ(kx_form_control_checked(d.id("a")), 1);
  EXPECT_EQ(kx_form_control_checked(d.id("f1")), 1);
  // Radios without a name belong to no group.
  kx_clear_radio_group_for(d.root, d.id("n1"));
  EXPECT_EQ(kx_form_control_checked(d.id("n2")), 1);
  // A NULL radio must be accepted and do nothing.
  kx_clear_radio_group_for(d.root, NULL);
}

// ---------------------------------------------------------------------------
// Interactive validation

TEST(FormValidation, FirstInvalid) {
  // An expected NULL means that the form is valid. Lengths count characters and not bytes: two
  // euro signs are 6 bytes but fit maxlength 2. A pattern must match the whole value, so abc1
  // fails [a-z]+, and one that does not compile, like "(a", is ignored. With step 2 and no min, 3
  // is off the steps. Disabled, read-only, hidden and submit controls are not reported.
  struct {
    const char *html, *expected;
  } cases[] = {
      {"<input type=checkbox required id=x>", "x"},
      {"<input type=checkbox required checked id=x>", NULL},
      {"<input minlength=3 value=ab id=x>", "x"},
      {"<input maxlength=2 value='\xe2\x82\xac\xe2\x82\xac' id=x>", NULL},
      {"<textarea maxlength=2 id=x>abc</textarea>", "x"},
      {"<input pattern='[a-z]+' value=abc1 id=x>", "x"},
      {"<input pattern='[a-z]+' value=abc id=x>", NULL},
      {"<input pattern='(a' value=zzz id=x>", NULL},
      {"<input type=email value=nope id=x>", "x"},
      {"<input type=url value='relative/path' id=x>", "x"},
      {"<input type=url value='https://example.com/' id=x>", NULL},
      {"<input type=number min=5 value=3 id=x>", "x"},
      {"<input type=number step=2 value=3 id=x>", "x"},
      {"<input type=number value=abc id=x>", "x"},
      {"<input data-custom=bad id=x>", "x"},
      {"<input data-kx-custom-validity=bad id=x>", NULL},
      {"<input required disabled id=x>", NULL},
      {"<fieldset disabled><input required id=x></fieldset>", NULL},
      {"<input required readonly id=x>", NULL},
      {"<input type=hidden required id=x>", NULL},
      {"<input type=submit data-custom=bad id=x>", NULL},
      {"<select required id=x><option value=''>pick</select>", "x"},
      {"<select required id=x><option value=v>pick</select>", NULL},
      {"<input required id=a><input required id=b>", "a"},
      {"<input id=a value=ok><textarea required id=b></textarea>", "b"},
      {"<input type=file required id=x>", "x"},
  };
  for (auto &c : cases) {
    // The extra input after the form is empty and required, so it is invalid itself. If the search
    // ignored form ownership it would return this one, and the cases that expect NULL would fail.
    std::string html = std::string("<form id=f>") + c.html + "</form><input required id=out>";
    Doc d(html.c_str());
    // data-custom stands for a message given with setCustomValidity.
    if (kx_node *x = kx_node_find_by_id(d.root, "x"))
      kx_form_control_set_custom_validity(x, kx_element_get_attr(x, "data-custom"));
    kx_node *hit = kx_form_first_invalid(d.id("f"), NULL, d.root);
    if (c.expected)
      EXPECT_STREQ(attr_id(hit), c.expected) << c.html;
    else
      EXPECT_EQ(hit, nullptr) << c.html << " gave " << attr_id(hit);
  }
  EXPECT_EQ(kx_form_first_invalid(NULL, NULL, NULL), nullptr);
}

TEST(FormValidation, RequiredFileUsesTheChosenFile) {
  Doc d("<form id=f><input type=file required id=x name=x data-kx-file-path=/etc/passwd></form>");
  EXPECT_EQ(kx_form_first_invalid(d.id("f"), NULL, d.root), d.id("x"));
  // The choice itself satisfies the required attribute; the test never creates a file at this
  // path.
  kx_form_file_choose(d.id("x"), "/tmp/chosen.txt");
  EXPECT_EQ(kx_form_first_invalid(d.id("f"), NULL, d.root), nullptr);
}

TEST(FormValidation, TypeAndRange) {
  Doc d("<input id=e type=email multiple><input id=n type=number min=1 max=3>");
  struct {
    const char *id, *value, *type;
    int type_ok, range_ok;
  } cases[] = {
      {"e", "a@b.c", "email", 1, 1},   {"e", "a@b.c,x", "email", 0, 1},
      {"e", "", "email", 1, 1},        {"e", NULL, "email", 1, 1},
      {"n", "2", "number", 1, 1},      {"n", "0", "number", 1, 0},
      {"n", "4", "number", 1, 0},      {"n", "2x", "number", 0, 1},
      {"n", "x", NULL, 1, 1},          {"n", "x", "color", 1, 1},
  };
  for (auto &c : cases) {
    EXPECT_EQ(kx_value_matches_type(d.id(c.id), c.value, c.type), c.type_ok)
        << c.id << " " << (c.value ? c.value : "(null)");
    EXPECT_EQ(kx_value_matches_range(d.id(c.id), c.value), c.range_ok)
        << c.id << " " << (c.value ? c.value : "(null)");
  }
}

// A frame's document of another origin grafted below an iframe (its root a
// frame root) is a document of its own for the forms: the page's form around
// the iframe takes none of its controls, their form attribute names none of
// the page's forms, its radios are no group with the page's, and a disabled
// fieldset of the page does not disable them; its own form keeps its
// controls.
TEST(FormSubmit, AFrameOfAnotherOriginKeepsItsControls) {
  Doc d("<form id=f><input name=a value=1><iframe id=fr></iframe>"
        "<input type=radio name=r id=ra required></form>"
        "<fieldset disabled><iframe id=fr2></iframe></fieldset>");
  const char *b = "<html><body><input id=tok name=tok value=secret>"
                  "<input id=into form=f name=into value=x>"
                  "<input type=radio name=r id=rb checked>"
                  "<form id=bf><input name=b value=2></form></body></html>";
  // Parses the frame's page and hangs its html element below the given iframe. The element has to
  // leave the parsed tree before that tree is freed; from then on the outer document owns it and
  // frees it.
  auto graft = [&](const char *iframe_id) {
    kx_node *parsed = kx_html_parse(b, -1);
    kx_node *root = kx_node_find_first_element(parsed, "html");
    EXPECT_NE(root, nullptr);
    kx_node_adopt(root);
    kx_node *iframe = d.id(iframe_id);
    iframe->flags |= KX_NODE_OPAQUE_CONTENT;
    kx_node_set_frame_root(root, 1, "http://b.test/");
    kx_node_append_child(iframe, root);
    kx_node_free(parsed);
    return root;
  };
  kx_node *root = graft("fr");
  // The second copy goes below the disabled fieldset, so the same markup covers both form
  // ownership and inherited disabling.
  kx_node *fenced = graft("fr2");
  EXPECT_EQ(d.urlencoded("f"), "a=1");
  kx_node *tok = kx_node_find_by_id(root, "tok");
  kx_node *into = kx_node_find_by_id(root, "into");
  ASSERT_NE(tok, nullptr);
  ASSERT_NE(into, nullptr);
  EXPECT_EQ(kx_form_owner(tok, d.root), nullptr);
  EXPECT_EQ(kx_form_owner(into, d.root), nullptr);
  EXPECT_FALSE(kx_element_effectively_disabled(kx_node_find_by_id(fenced, "tok")));
  // The page's required radio has no checked member: the frame's is not one.
  EXPECT_TRUE(kx_form_control_value_missing(d.id("ra"), NULL, d.root));
  kx_node *bform = kx_node_find_by_id(root, "bf");
  ASSERT_NE(bform, nullptr);
  GString *s = g_string_new(NULL);
  int first = 1;
  // The frame's own form is collected with the outer document as root, and its input must still be
  // found. "tok" and "into" lie outside this form element and stay out of the result.
  kx_form_collect_inputs(bform, bform, d.root, s, &first, NULL);
  EXPECT_EQ(std::string(s->str, s->len), "b=2");
  g_string_free(s, TRUE);
}

}  // namespace
