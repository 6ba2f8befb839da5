// The bookmarks store: reading the file format, adding and removing with
// the file written back whole (privately and atomically), corrupt files,
// and the monitor that picks up changes made by others.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "shell/shell_internal.h"
#include "tests/shell/gui_env.h"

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

TEST(Bookmarks, CorruptFileKeepsEveryReadableEntry) {
  struct Case {
    std::string file;
    std::vector<std::string> expect;
  } cases[] = {
      // Cut short in the middle of the last line.
      {"https://a.example/\tA\nhttps://b.exa", {"https://a.example/|A", "https://b.exa|https://b.exa"}},
      // Zero bytes where a crash left the rest of the file unwritten.
      {std::string("https://a.example/\tA\nhttps://b.example/\tB\0\0\0\0", 41) +
           std::string(64, '\0'),
       {"https://a.example/|A", "https://b.example/|B"}},
      // A URL that is not UTF-8 is skipped; a title that is not is repaired.
      {"https://a.example/\xff\tA\nhttps://b.example/\tB\xc3\nhttps://c.example/\tC\n",
       {"https://b.example/|B\xef\xbf\xbd", "https://c.example/|C"}},
      // Binary junk between good lines.
      {"https://a.example/\tA\n\x01\x02\xfe\xff\x80\nhttps://c.example/\tC\n",
       {"https://a.example/|A", "https://c.example/|C"}},
  };
  for (const Case &c : cases) {
    kx_bookmarks *list = load_bytes("corrupt.txt", c.file);
    EXPECT_EQ(entries(list), c.expect);
    // What was read is written back in full.
    kx_bookmarks_add(list, "https://z.example/", "Z");
    kx_bookmarks *again = kx_bookmarks_load_from(scratch("corrupt.txt").c_str(), NULL);
    std::vector<std::string> expect = c.expect;
    expect.push_back("https://z.example/|Z");
    EXPECT_EQ(entries(again), expect);
    kx_bookmarks_free(again);
    kx_bookmarks_free(list);
  }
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
