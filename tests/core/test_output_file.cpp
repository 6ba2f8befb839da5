// Output files the user names: every kind of target (missing, regular,
// FIFO, character device, symbolic links to each, a link to nothing, a
// folder) gets a complete output where it sends it and stays what it was;
// an output abandoned half way leaves every target as it was.
#include <gtest/gtest.h>

#include <errno.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "core/kx_core.h"
#include "tests/support/output_targets.h"

namespace {

class OutputFile : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char *d = g_dir_make_tmp("kx-output-XXXXXX", NULL);
    dir = d;
    g_free(d);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    (void)!system(cmd.c_str());
  }
};

// Writes a first attempt, starts over, then writes the output in pieces.
int write_output(const std::string &path, int complete, std::string *why) {
  kx_output out;
  int ok = kx_output_open(&out, path.c_str());
  ok = ok && kx_output_write(&out, "a first attempt", 15) && kx_output_restart(&out);
  for (int i = 0; ok && i < 4000; i++) ok = kx_output_write(&out, "KXOUT-piece-", 12);
  char *reason = NULL;
  int done = kx_output_close(&out, ok && complete, &reason);
  *why = reason ? reason : "";
  g_free(reason);
  return done;
}

TEST_F(OutputFile, EveryTargetGetsTheOutputAndStaysWhatItWas) {
  for (const kx_target_row &row : kx_target_rows()) {
    SCOPED_TRACE(row.name);
    std::string sub = dir + "/" + std::to_string((int)row.kind);
    ASSERT_EQ(g_mkdir(sub.c_str(), 0700), 0);
    kx_output_target target(sub, "out.bin", row.kind);
    if (!target.prepare()) {
      std::cout << "  [ skipped ] " << row.name << ": cannot be made here\n";
      continue;
    }
    std::string why;
    EXPECT_EQ(write_output(target.path(), 1, &why), row.accepted) << why;
    EXPECT_EQ(why.empty(), row.accepted == 1) << why;
    target.check(row.accepted, "KXOUT-piece-KXOUT");
    if (row.kind == KX_TARGET_FIFO || row.kind == KX_TARGET_LINK_TO_FIFO) {
      EXPECT_EQ(target.received().size(), 4000u * 12);
    }
    EXPECT_EQ(kx_output_leads_elsewhere(target.path().c_str()),
              row.kind != KX_TARGET_MISSING && row.kind != KX_TARGET_REGULAR &&
                  row.kind != KX_TARGET_FOLDER);
  }
}

// An output that is not complete changes nothing: a file keeps its old
// bytes (a missing one stays missing) and a reader of a pipe gets its end
// without a byte.
TEST_F(OutputFile, AnAbandonedOutputLeavesEveryTargetAsItWas) {
  for (const kx_target_row &row : kx_target_rows()) {
    SCOPED_TRACE(row.name);
    std::string sub = dir + "/" + std::to_string((int)row.kind);
    ASSERT_EQ(g_mkdir(sub.c_str(), 0700), 0);
    kx_output_target target(sub, "out.bin", row.kind);
    if (!target.prepare()) continue;
    std::string why;
    EXPECT_EQ(write_output(target.path(), 0, &why), 0);
    EXPECT_FALSE(why.empty());
    target.check(0, "");
  }
}

// A file that is replaced keeps its mode (also at the end of a link) and
// its owner and group; a new file gets 0666 less the umask.
TEST_F(OutputFile, AReplacedFileKeepsItsModeAndOwner) {
  struct Case {
    const char *name;
    mode_t mode;
    int through_link;
  } cases[] = {{"0600 file", 0600, 0}, {"0640 file through a link", 0640, 1}, {"0755 file", 0755, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = dir + "/" + c.name;
    ASSERT_TRUE(g_file_set_contents(file.c_str(), "old", -1, NULL));
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    // As root the file is given to another owner, which the output keeps.
    int give = geteuid() == 0;
    if (give) ASSERT_EQ(chown(file.c_str(), 4321, 4322), 0);
    std::string target = file;
    if (c.through_link) {
      target = file + ".link";
      ASSERT_EQ(symlink(file.c_str(), target.c_str()), 0);
    }
    char *why = NULL;
    ASSERT_EQ(kx_output_write_file(target.c_str(), "new", 3, &why), 1) << (why ? why : "");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    if (give) {
      EXPECT_EQ(st.st_uid, 4321u);
      EXPECT_EQ(st.st_gid, 4322u);
    }
    if (c.through_link) {
      ASSERT_EQ(lstat(target.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    gchar *text = NULL;
    ASSERT_TRUE(g_file_get_contents(file.c_str(), &text, NULL, NULL));
    EXPECT_STREQ(text, "new");
    g_free(text);
  }
  mode_t mask = umask(022);
  std::string fresh = dir + "/fresh";
  ASSERT_EQ(kx_output_write_file(fresh.c_str(), "new", 3, NULL), 1);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A target an output refuses is named by kx_output_check before anything
// is made: a folder, a link to nothing, a file that cannot be changed
// (immutable, which also the superuser may not replace); a missing or
// regular file, a FIFO are accepted without being opened.
TEST_F(OutputFile, RefusedTargetsAreKnownBeforeAnythingIsWritten) {
  std::string folder = dir + "/folder", nothing = dir + "/nothing", fixed = dir + "/fixed",
              fifo = dir + "/fifo", plain = dir + "/plain";
  ASSERT_EQ(g_mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(symlink((dir + "/none").c_str(), nothing.c_str()), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(g_file_set_contents(plain.c_str(), "x", -1, NULL));
  ASSERT_TRUE(g_file_set_contents(fixed.c_str(), "kept", -1, NULL));
  int immutable = kx_test_set_immutable(fixed, 1);
  struct {
    std::string path;
    int accepted;
    const char *why;
  } cases[] = {
      {folder, 0, "it is a folder"},
      {nothing, 0, "it is a symbolic link to nothing"},
      {dir + "/missing", 1, ""},
      {plain, 1, ""},
      {fifo, 1, ""},
  };
  for (auto &c : cases) {
    char *why = NULL;
    EXPECT_EQ(kx_output_check(c.path.c_str(), &why), c.accepted) << c.path;
    EXPECT_STREQ(why ? why : "", c.why) << c.path;
    g_free(why);
  }
  EXPECT_FALSE(g_file_test((dir + "/missing").c_str(), G_FILE_TEST_EXISTS));
  if (immutable) {
    char *why = NULL;
    EXPECT_EQ(kx_output_check(fixed.c_str(), &why), 0);
    EXPECT_STREQ(why, g_strerror(EPERM));
    g_free(why);
    EXPECT_EQ(kx_output_write_file(fixed.c_str(), "new", 3, NULL), 0);
    kx_test_set_immutable(fixed, 0);
    gchar *text = NULL;
    ASSERT_TRUE(g_file_get_contents(fixed.c_str(), &text, NULL, NULL));
    EXPECT_STREQ(text, "kept");
    g_free(text);
  } else {
    std::cout << "  [ skipped ] immutable file: cannot be made here\n";
  }
}

// A FIFO that nobody opens for reading holds an output for a bounded time:
// it fails with its reason instead of waiting for good.
TEST_F(OutputFile, AFifoWithoutAReaderFailsAfterABoundedWait) {
  std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  char *why = NULL;
  EXPECT_EQ(kx_output_write_file(fifo.c_str(), "bytes", 5, &why), 0);
  EXPECT_STREQ(why, "no reader opened the pipe within 10 seconds");
  g_free(why);
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
