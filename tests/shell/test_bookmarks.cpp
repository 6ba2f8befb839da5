// The bookmarks store: reading the file format, adding and removing with
// the file written back whole (privately and atomically), corrupt files,
// and the monitor that picks up changes made by others.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "shell/shell_internal.h"
#include "tests/shell/gui_env.h"
#include "tests/shell/profile_damage.h"

namespace {

using kx_gui_test::wait_until;

std::string scratch(const char *name) {
  return std::string(g_getenv("XDG_CACHE_HOME")) + "/" + name;
}

std::string read_file(const std::string &path) {
  char *text = NULL;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &text, &length, NULL)) return "<missing>";
  std::string out(text, length);
  g_free(text);
  return out;
}

void write_file(const std::string &path, const std::string &bytes) {
  ASSERT_TRUE(g_file_set_contents(path.c_str(), bytes.data(), (gssize)bytes.size(), NULL));
}

// "url|title" per entry.
std::vector<std::string> entries(const kx_bookmarks *list) {
  std::vector<std::string> out;
  for (guint i = 0; i < kx_bookmarks_count(list); i++) {
    const kx_bookmark *b = kx_bookmarks_get(list, i);
    out.push_back(std::string(b->url) + "|" + b->title);
  }
  return out;
}

kx_bookmarks *load_bytes(const char *name, const std::string &bytes) {
  std::string path = scratch(name);
  write_file(path, bytes);
  return kx_bookmarks_load_from(path.c_str(), NULL);
}

TEST(Bookmarks, ReadsTheFileFormat) {
  struct Case {
    const char *file;
    std::vector<std::string> expect;
  } cases[] = {
      {"# saved\n\nhttps://a.example/\tA\n", {"https://a.example/|A"}},
      {"   https://b.example/x  \n", {"https://b.example/x|https://b.example/x"}},
      {"https://c.example/\t\n", {"https://c.example/|https://c.example/"}},
      {"https://d.example/\tone\ttwo\r\n", {"https://d.example/|one\ttwo"}},
      {"https://e.example/\tE\nhttps://e.example/\tE2\n",
       {"https://e.example/|E", "https://e.example/|E2"}},
      {"", {}},
  };
  for (const Case &c : cases) {
    kx_bookmarks *list = load_bytes("format.txt", c.file);
    EXPECT_EQ(entries(list), c.expect) << c.file;
    kx_bookmarks_free(list);
  }
  int read_ok = 1;
  kx_bookmarks *missing = kx_bookmarks_load_from(scratch("absent.txt").c_str(), &read_ok);
  EXPECT_EQ(read_ok, 0);
  EXPECT_EQ(kx_bookmarks_count(missing), 0u);
  EXPECT_STREQ(missing->path, scratch("absent.txt").c_str());
  kx_bookmarks_free(missing);
  EXPECT_EQ(kx_bookmarks_count(NULL), 0u);
  EXPECT_EQ(kx_bookmarks_get(NULL, 0), nullptr);
  EXPECT_EQ(kx_bookmarks_contains(NULL, "x"), 0);
  kx_bookmarks_free(NULL);
}

TEST(Bookmarks, AddRemoveAndSaveRoundTrip) {
  std::string path = scratch("round.txt");
  g_unlink(path.c_str());
  kx_bookmarks *list = kx_bookmarks_load_from(path.c_str(), NULL);
  kx_bookmarks_add(list, "https://a.example/", "Tab\there");
  kx_bookmarks_add(list, "https://b.example/", NULL);
  kx_bookmarks_add(list, "https://c.example/", "");
  EXPECT_EQ(read_file(path),
            "https://a.example/\tTab here\nhttps://b.example/\thttps://b.example/\n"
            "https://c.example/\t\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(kx_bookmarks_contains(list, "https://a.example/"), 1);
  EXPECT_EQ(kx_bookmarks_contains(list, "https://a.example"), 0);

  // A URL already present changes nothing and writes nothing.
  g_unlink(path.c_str());
  kx_bookmarks_add(list, "https://a.example/", "Other");
  EXPECT_EQ(read_file(path), "<missing>");
  EXPECT_EQ(kx_bookmarks_count(list), 3u);

  kx_bookmarks *back = kx_bookmarks_load_from(path.c_str(), NULL);
  kx_bookmarks_save(list);
  kx_bookmarks_free(back);
  back = kx_bookmarks_load_from(path.c_str(), NULL);
  EXPECT_EQ(entries(back),
            (std::vector<std::string>{"https://a.example/|Tab here",
                                      "https://b.example/|https://b.example/",
                                      "https://c.example/|https://c.example/"}));
  kx_bookmarks_free(back);

  kx_bookmarks_remove(list, "https://b.example/");
  kx_bookmarks_remove(list, "https://nowhere.example/");
  EXPECT_EQ(read_file(path), "https://a.example/\tTab here\nhttps://c.example/\t\n");
  kx_bookmarks_remove(list, "https://a.example/");
  kx_bookmarks_remove(list, "https://c.example/");
  EXPECT_EQ(read_file(path), "");
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  kx_bookmarks_free(list);

  // Removing a URL present twice removes the first only.
  list = load_bytes("twice.txt", "https://x.example/\t1\nhttps://y.example/\t2\nhttps://x.example/\t3\n");
  kx_bookmarks_remove(list, "https://x.example/");
  EXPECT_EQ(read_file(scratch("twice.txt")), "https://y.example/\t2\nhttps://x.example/\t3\n");
  kx_bookmarks_free(list);
}

// The file is replaced, never rewritten in place: a reader (or a crash)
// sees the old file or the new one, and no temporary file stays behind.
TEST(Bookmarks, SaveReplacesTheFileWhole) {
  char *dir = g_build_filename(g_getenv("XDG_CACHE_HOME"), "atomic", NULL);
  g_mkdir_with_parents(dir, 0700);
  std::string path = std::string(dir) + "/bookmarks.txt";
  write_file(path, "https://old.example/\tOld\n");
  chmod(path.c_str(), 0644);
  struct stat before, after;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  kx_bookmarks *list = kx_bookmarks_load_from(path.c_str(), NULL);
  kx_bookmarks_add(list, "https://new.example/", "New");
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  GDir *d = g_dir_open(dir, 0, NULL);
  int files = 0;
  while (g_dir_read_name(d)) files++;
  g_dir_close(d);
  EXPECT_EQ(files, 1);
  kx_bookmarks_free(list);
  g_free(dir);
}

// A file the list wrote, damaged in one place per case: every intact line
// still counts (also after a NUL), each damaged line is left out and named
// in one warning with the path and its line number, the next change never
// writes it back, and the file as it was is kept aside once.
TEST(Bookmarks, DamagedLinesAreSkippedNamedAndNeverWrittenBack) {
  const std::string a = "https://a.example/\tA\n", c = "https://c.example/\tC\n";
  struct Case {
    const char *name;
    std::string file;
    std::vector<std::string> expect;
    int first;  // the first damaged line named, 0 for none
  } cases[] = {
      {"cut inside the last URL", a + "https://b.exa", {"https://a.example/|A"}, 2},
      {"cut inside the last title", a + "https://b.example/\tBo", {"https://a.example/|A"}, 2},
      {"zero bytes where a crash left the rest unwritten",
       a + std::string("https://b.example/\tB\0\0\0\0", 23) + std::string(64, '\0'),
       {"https://a.example/|A"}, 2},
      {"a NUL inside a line", std::string("https://b.exa\0mple/\tB\n", 22) + c,
       {"https://c.example/|C"}, 1},
      {"a URL that is not UTF-8", "https://b.example/\xff\tB\n" + c, {"https://c.example/|C"}, 1},
      {"a title that is not UTF-8", a + "https://b.example/\tB\xc3\n" + c,
       {"https://a.example/|A", "https://c.example/|C"}, 2},
      {"a control byte in a title", a + "https://b.example/\tB\x01x\n" + c,
       {"https://a.example/|A", "https://c.example/|C"}, 2},
      {"binary junk", a + "\x01\x02\xfe\xff\x80\n" + c,
       {"https://a.example/|A", "https://c.example/|C"}, 2},
      {"garbage that is no URL", a + "garbage line ###\tG\n" + c,
       {"https://a.example/|A", "https://c.example/|C"}, 2},
      {"a blank inside an http URL", a + "https://b.exa mple/\tB\n" + c,
       {"https://a.example/|A", "https://c.example/|C"}, 2},
      {"a scheme the window does not open", a + "javascript:alert(1)\tJ\n" + c,
       {"https://a.example/|A", "https://c.example/|C"}, 2},
      {"whole lines, hand-written ones too",
       "# mine\n  https://b.example/x  \nabout:start\tStart\ndata:text/html,<p>a b</p>\tD\n" + c,
       {"https://b.example/x|https://b.example/x", "about:start|Start",
        "data:text/html,<p>a b</p>|D", "https://c.example/|C"},
       0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    std::string path = scratch("damaged.txt");
    for (const char *old : {"damaged.txt.damaged", "damaged.txt.damaged.2"})
      g_unlink(scratch(old).c_str());
    write_file(path, k.file);
    kx_warning_log log;
    kx_bookmarks *list = kx_bookmarks_load_from(path.c_str(), NULL);
    EXPECT_EQ(entries(list), k.expect);
    if (k.first) {
      ASSERT_EQ(log.lines.size(), 1u);
      EXPECT_NE(log.lines[0].find("bookmarks: " + path + ": 1 damaged line skipped (the first is line " +
                                  std::to_string(k.first) + ")"),
                std::string::npos)
          << log.lines[0];
    } else {
      EXPECT_TRUE(log.lines.empty());
    }
    // The next change writes what was read, and the damaged bytes go aside.
    kx_bookmarks_add(list, "https://z.example/", "Z");
    kx_bookmarks *again = kx_bookmarks_load_from(path.c_str(), NULL);
    std::vector<std::string> expect = k.expect;
    expect.push_back("https://z.example/|Z");
    EXPECT_EQ(entries(again), expect);
    EXPECT_EQ(read_file(scratch("damaged.txt.damaged")), k.first ? k.file : "<missing>");
    // Only once: a second change keeps nothing aside again.
    kx_bookmarks_add(list, "https://y.example/", "Y");
    EXPECT_EQ(read_file(scratch("damaged.txt.damaged.2")), "<missing>");
    kx_bookmarks_free(again);
    kx_bookmarks_free(list);
  }
  // What the list writes it reads back whole: control bytes in a title
  // are written as blanks; an address the window would not open is not
  // added.
  std::string path = scratch("written.txt");
  g_unlink(path.c_str());
  kx_bookmarks *list = kx_bookmarks_load_from(path.c_str(), NULL);
  kx_bookmarks_add(list, "https://t.example/", "T\x01\x1b[31mitle\x7f");
  kx_bookmarks_add(list, "javascript:alert(1)", "J");
  kx_warning_log log;
  kx_bookmarks *back = kx_bookmarks_load_from(path.c_str(), NULL);
  EXPECT_EQ(entries(back), (std::vector<std::string>{"https://t.example/|T  [31mitle"}));
  EXPECT_TRUE(log.lines.empty());
  kx_bookmarks_free(back);
  kx_bookmarks_free(list);
}

// A symbolic link in the file's place stays a link: the file it names gets
// every change (also when it is not there yet). A file that cannot be read
// or written is named once, with its path.
TEST(Bookmarks, LinksAreWrittenThroughAndFailuresNamedOnce) {
  std::string dir = scratch("linked");
  g_mkdir_with_parents(dir.c_str(), 0700);
  std::string real = dir + "/real.txt", link = dir + "/bookmarks.txt";
  g_unlink(link.c_str());
  g_unlink(real.c_str());
  write_file(real, "https://a.example/\tA\n");
  ASSERT_EQ(symlink("real.txt", link.c_str()), 0);
  kx_bookmarks *list = kx_bookmarks_load_from(link.c_str(), NULL);
  kx_bookmarks_add(list, "https://b.example/", "B");
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(real), "https://a.example/\tA\nhttps://b.example/\tB\n");
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  kx_bookmarks_free(list);
  // A link to nothing: the file is made where it points.
  g_unlink(real.c_str());
  list = kx_bookmarks_load_from(link.c_str(), NULL);
  kx_bookmarks_add(list, "https://c.example/", "C");
  EXPECT_EQ(read_file(real), "https://c.example/\tC\n");
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  kx_bookmarks_free(list);

  // A folder in the file's place: the read is named, and of three saves
  // that fail only the first.
  std::string folder = dir + "/folder.txt";
  g_mkdir(folder.c_str(), 0700);
  kx_warning_log log;
  int read_ok = 1;
  list = kx_bookmarks_load_from(folder.c_str(), &read_ok);
  EXPECT_EQ(read_ok, 0);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("bookmarks: failed to read " + folder), std::string::npos) << log.lines[0];
  kx_bookmarks_add(list, "https://a.example/", "A");
  kx_bookmarks_add(list, "https://b.example/", "B");
  kx_bookmarks_remove(list, "https://a.example/");
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_NE(log.lines[1].find("bookmarks: failed to write " + folder), std::string::npos) << log.lines[1];
  // Once it works again, a later failure is named again.
  g_rmdir(folder.c_str());
  EXPECT_EQ(kx_bookmarks_save(list), 1);
  g_unlink(folder.c_str());
  g_mkdir(folder.c_str(), 0700);
  EXPECT_EQ(kx_bookmarks_save(list), 0);
  EXPECT_EQ(log.lines.size(), 3u);
  g_rmdir(folder.c_str());
  kx_bookmarks_free(list);
}

// The application's list follows the file, whoever writes it.
TEST(Bookmarks, MonitorPicksUpExternalChanges) {
  char *path = kx_bookmarks_default_path();
  std::string expected_dir = std::string(g_getenv("XDG_CONFIG_HOME")) + "/kestrava";
  EXPECT_EQ(std::string(path), expected_dir + "/bookmarks.txt");
  kx_app_bookmarks_init();
  ASSERT_NE(kx_app_bookmarks(), nullptr);
  EXPECT_EQ(kx_bookmarks_count(kx_app_bookmarks()), 0u);
  struct stat st;
  ASSERT_EQ(stat(expected_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  kx_bookmarks_watch();
  ASSERT_NE(g_shell.bookmarks_monitor, nullptr);

  // Replaced by rename, as another browser process saves it.
  write_file(path, "https://one.example/\tOne\n");
  EXPECT_TRUE(wait_until([] {
    return kx_bookmarks_contains(kx_app_bookmarks(), "https://one.example/") == 1;
  }));
  // Rewritten in place, as an editor may.
  FILE *f = fopen(path, "w");
  ASSERT_NE(f, nullptr);
  fputs("https://one.example/\tOne\nhttps://two.example/\tTwo\n", f);
  fclose(f);
  EXPECT_TRUE(wait_until([] {
    return kx_bookmarks_contains(kx_app_bookmarks(), "https://two.example/") == 1;
  }));
  EXPECT_EQ(kx_bookmarks_count(kx_app_bookmarks()), 2u);
  // An own change goes to the file and stays after the monitor reloads it.
  kx_bookmarks_add(kx_app_bookmarks(), "https://three.example/", "Three");
  for (int i = 0; i < 50; i++) g_main_context_iteration(NULL, FALSE);
  EXPECT_EQ(kx_bookmarks_count(kx_app_bookmarks()), 3u);
  // A file that cannot be read leaves the list as it is.
  g_unlink(path);
  ASSERT_EQ(g_mkdir(path, 0700), 0);
  EXPECT_EQ(kx_app_bookmarks_reload(), 0);
  EXPECT_EQ(kx_bookmarks_count(kx_app_bookmarks()), 3u);
  g_rmdir(path);
  write_file(path, "https://four.example/\tFour\n");
  EXPECT_TRUE(wait_until([] { return kx_bookmarks_count(kx_app_bookmarks()) == 1; }));
  kx_app_bookmarks_shutdown();
  EXPECT_EQ(kx_app_bookmarks(), nullptr);
  EXPECT_EQ(g_shell.bookmarks_monitor, nullptr);
  g_free(path);
}

}  // namespace
