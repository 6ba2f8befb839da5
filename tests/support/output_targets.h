// The kinds of place an output file may be named: made in a folder of the
// test's before a writer runs and checked after it. A FIFO gets a reader
// thread that takes every byte sent; a character device is a null device
// node made in the folder (as root only), so that no test ever risks the
// system's /dev/null.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

// Sets (or clears) the immutable flag of the file at `path`, which not
// even the superuser may replace; 1 when done, 0 where it cannot be (not
// the superuser, or a file system without the flag).
inline int kx_test_set_immutable(const std::string &path, int on) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  int flags = 0;
  int ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

enum kx_target_kind {
  KX_TARGET_MISSING,
  KX_TARGET_REGULAR,
  KX_TARGET_FIFO,
  KX_TARGET_CHAR_DEVICE,
  KX_TARGET_LINK_TO_REGULAR,
  KX_TARGET_LINK_TO_FIFO,
  KX_TARGET_LINK_TO_DEVICE,
  KX_TARGET_LINK_TO_NOTHING,
  KX_TARGET_FOLDER,
};

struct kx_target_row {
  kx_target_kind kind;
  const char *name;
  int accepted;  // the writer succeeds (else it reports a failure)
};

// Every kind, with whether a writer takes it.
inline const std::vector<kx_target_row> &kx_target_rows() {
  static const std::vector<kx_target_row> rows = {
      {KX_TARGET_MISSING, "missing file", 1},
      {KX_TARGET_REGULAR, "regular file", 1},
      {KX_TARGET_FIFO, "FIFO with a reader", 1},
      {KX_TARGET_CHAR_DEVICE, "character device", 1},
      {KX_TARGET_LINK_TO_REGULAR, "link to a regular file", 1},
      {KX_TARGET_LINK_TO_FIFO, "link to a FIFO with a reader", 1},
      {KX_TARGET_LINK_TO_DEVICE, "link to a character device", 1},
      {KX_TARGET_LINK_TO_NOTHING, "link to nothing", 0},
      {KX_TARGET_FOLDER, "folder", 0},
  };
  return rows;
}

// One target in `dir`, named `name` (with its extension): prepare() makes
// it, path() is what the writer is given, check() afterwards says whether
// it is still what it was and holds (or got) what was written.
class kx_output_target {
 public:
  kx_output_target(const std::string &dir, const std::string &name, kx_target_kind kind)
      : dir_(dir), name_(name), kind_(kind) {}
  ~kx_output_target() { finish_reader(); }

  // 0 when this kind cannot be made here (a device node without root).
  int prepare() {
    std::string place = path();
    switch (kind_) {
      case KX_TARGET_MISSING:
        return 1;
      case KX_TARGET_REGULAR:
        return g_file_set_contents(place.c_str(), kOld, -1, NULL);
      case KX_TARGET_FIFO:
        return make_fifo(place);
      case KX_TARGET_CHAR_DEVICE:
        return make_device(place);
      case KX_TARGET_LINK_TO_REGULAR:
        return g_file_set_contents(end().c_str(), kOld, -1, NULL) && link_to(end());
      case KX_TARGET_LINK_TO_FIFO:
        return make_fifo(end()) && link_to(end());
      case KX_TARGET_LINK_TO_DEVICE:
        return make_device(end()) && link_to(end());
      case KX_TARGET_LINK_TO_NOTHING:
        return link_to(end());
      case KX_TARGET_FOLDER:
        return g_mkdir(place.c_str(), 0700) == 0;
    }
    return 0;
  }

  std::string path() const { return dir_ + "/" + name_; }

  // Checks the target after the writer ran: it is still the kind of thing
  // it was; when `delivered`, the bytes of the output, which begin with
  // `magic`, are where the target sends them, else everything is as it was
  // (a missing file still missing, old bytes kept, a reader that got none).
  void check(int delivered, const std::string &magic) {
    finish_reader();
    std::string place = path();
    struct stat st;
    int there = lstat(place.c_str(), &st) == 0;
    switch (kind_) {
      case KX_TARGET_MISSING:
        if (!delivered) {
          EXPECT_FALSE(there) << "a file was made";
          break;
        }
        ASSERT_TRUE(there && S_ISREG(st.st_mode));
        expect_file(place, delivered, magic);
        break;
      case KX_TARGET_REGULAR:
        ASSERT_TRUE(there && S_ISREG(st.st_mode));
        expect_file(place, delivered, magic);
        break;
      case KX_TARGET_FIFO:
        ASSERT_TRUE(there);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        expect_received(delivered, magic);
        break;
      case KX_TARGET_CHAR_DEVICE:
        ASSERT_TRUE(there);
        EXPECT_TRUE(S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3));
        break;
      case KX_TARGET_LINK_TO_REGULAR:
      case KX_TARGET_LINK_TO_FIFO:
      case KX_TARGET_LINK_TO_DEVICE:
      case KX_TARGET_LINK_TO_NOTHING: {
        ASSERT_TRUE(there);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
        char *points = g_file_read_link(place.c_str(), NULL);
        EXPECT_EQ(std::string(points ? points : ""), end());
        g_free(points);
        struct stat at_end;
        int end_there = lstat(end().c_str(), &at_end) == 0;
        if (kind_ == KX_TARGET_LINK_TO_REGULAR) {
          ASSERT_TRUE(end_there && S_ISREG(at_end.st_mode));
          expect_file(end(), delivered, magic);
        } else if (kind_ == KX_TARGET_LINK_TO_FIFO) {
          ASSERT_TRUE(end_there);
          EXPECT_TRUE(S_ISFIFO(at_end.st_mode));
          expect_received(delivered, magic);
        } else if (kind_ == KX_TARGET_LINK_TO_DEVICE) {
          ASSERT_TRUE(end_there);
          EXPECT_TRUE(S_ISCHR(at_end.st_mode) && at_end.st_rdev == makedev(1, 3));
        } else {
          EXPECT_FALSE(end_there) << "a file was made where the link points";
        }
        break;
      }
      case KX_TARGET_FOLDER:
        ASSERT_TRUE(there);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        break;
    }
    // No staging file is left beside the target.
    GDir *listing = g_dir_open(dir_.c_str(), 0, NULL);
    const char *entry;
    while (listing && (entry = g_dir_read_name(listing)))
      EXPECT_FALSE(g_str_has_prefix(entry, ".")) << "left behind: " << entry;
    if (listing) g_dir_close(listing);
  }

  // The bytes the reader of a FIFO took.
  const std::string &received() const { return received_; }

 private:
  static constexpr const char *kOld = "old contents";
  std::string dir_, name_;
  kx_target_kind kind_;
  std::thread reader_;
  int hold_ = -1;
  std::string received_;

  // Where a link of this target points.
  std::string end() const { return dir_ + "/end-of-" + name_; }

  int link_to(const std::string &to) { return symlink(to.c_str(), path().c_str()) == 0; }

  static int make_device(const std::string &at) {
    return mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  }

  // A FIFO whose reader thread takes everything until the writer closes.
  // The test holds the FIFO open for reading and writing itself until the
  // writer ran, so that the reader meets its end only then, also when the
  // writer never came or replaced the FIFO by a file.
  int make_fifo(const std::string &at) {
    if (mkfifo(at.c_str(), 0600) != 0) return 0;
    hold_ = open(at.c_str(), O_RDWR | O_CLOEXEC);
    if (hold_ < 0) return 0;
    int fd = open(at.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    reader_ = std::thread([this, fd] {
      char buf[65536];
      for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        received_.append(buf, (size_t)n);
      }
      close(fd);
    });
    return 1;
  }

  void finish_reader() {
    if (hold_ >= 0) close(hold_);
    hold_ = -1;
    if (reader_.joinable()) reader_.join();
  }

  void expect_file(const std::string &at, int delivered, const std::string &magic) {
    std::string bytes = read(at);
    if (delivered)
      EXPECT_EQ(bytes.rfind(magic, 0), 0u) << bytes.substr(0, 16);
    else
      EXPECT_EQ(bytes, kOld);
  }

  void expect_received(int delivered, const std::string &magic) {
    if (delivered)
      EXPECT_EQ(received_.rfind(magic, 0), 0u) << received_.size() << " bytes read";
    else
      EXPECT_EQ(received_, "");
  }

  static std::string read(const std::string &at) {
    char *text = NULL;
    gsize length = 0;
    if (!g_file_get_contents(at.c_str(), &text, &length, NULL)) return "";
    std::string out(text, length);
    g_free(text);
    return out;
  }
};
