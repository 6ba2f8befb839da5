// Output files the user names: every kind of target (missing, regular,
// FIFO, character device, symbolic links to each, a link to nothing, a
// folder) gets a complete output where it sends it and stays what it was;
// an output abandoned half way leaves every target as it was.
#include <gtest/gtest.h>

#include <glib/gstdio.h>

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

}  // namespace
