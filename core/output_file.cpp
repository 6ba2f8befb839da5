// Output files the user names (pictures, PDFs, saved pages, downloads): the
// bytes are staged first and reach the target only when they are complete,
// and a target that is no regular file keeps being what it is.
#include "core/kx_core.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <glib/gstdio.h>

namespace {

void set_why(kx_output *out, const char *why) {
  g_free(out->why);
  out->why = g_strdup(why);
}

void set_errno_why(kx_output *out, int code) { set_why(out, g_strerror(code)); }

int is_stream(mode_t mode) { return S_ISCHR(mode) || S_ISFIFO(mode); }

// 1 when the existing regular file `path` may be replaced: a file the
// process may not write (its mode, an immutable file, a read-only file
// system) is kept as it is, with the reason in out->why.
int changeable(kx_output *out, const char *path) {
  if (access(path, W_OK) == 0) return 1;
  set_errno_why(out, errno);
  return 0;
}

// The kinds of target a path names.
enum target_kind { TARGET_FILE, TARGET_STREAM, TARGET_REFUSED };

// What `path` names, following symbolic links: a missing or regular file
// (whose real path, the one renamed over, goes to *real), a character
// device or FIFO, or something refused (the reason in out->why).
target_kind classify(kx_output *out, const char *path, char **real) {
  *real = NULL;
  struct stat lst;
  if (lstat(path, &lst) != 0) {
    if (errno != ENOENT) {
      set_errno_why(out, errno);
      return TARGET_REFUSED;
    }
    *real = g_strdup(path);
    return TARGET_FILE;
  }
  if (S_ISREG(lst.st_mode)) {
    if (!changeable(out, path)) return TARGET_REFUSED;
    *real = g_strdup(path);
    return TARGET_FILE;
  }
  if (is_stream(lst.st_mode)) return TARGET_STREAM;
  if (!S_ISLNK(lst.st_mode)) {
    set_why(out, S_ISDIR(lst.st_mode) ? "it is a folder"
                                      : "it is not a regular file, character device or FIFO");
    return TARGET_REFUSED;
  }
  // A symbolic link is followed; what it ends on decides. A link to nothing
  // is refused rather than made to create a file wherever it points.
  struct stat st;
  if (stat(path, &st) != 0) {
    if (errno == ENOENT)
      set_why(out, "it is a symbolic link to nothing");
    else
      set_errno_why(out, errno);
    return TARGET_REFUSED;
  }
  if (is_stream(st.st_mode)) return TARGET_STREAM;
  if (!S_ISREG(st.st_mode)) {
    set_why(out, S_ISDIR(st.st_mode)
                     ? "it is a link to a folder"
                     : "it is a link to something that is not a regular file, character device "
                       "or FIFO");
    return TARGET_REFUSED;
  }
  // The regular file the link ends on is replaced, the link stays. Its
  // real path must name that very file (a link through /proc to a file
  // that was removed names none).
  char *resolved = realpath(path, NULL);
  struct stat rst;
  int same = resolved && lstat(resolved, &rst) == 0 && S_ISREG(rst.st_mode) &&
             rst.st_dev == st.st_dev && rst.st_ino == st.st_ino;
  if (!same) {
    free(resolved);
    set_why(out, "the file its link names has no path");
    return TARGET_REFUSED;
  }
  if (!changeable(out, resolved)) {
    free(resolved);
    return TARGET_REFUSED;
  }
  *real = g_strdup(resolved);
  free(resolved);
  return TARGET_FILE;
}

// Writes all of `data` to `fd`; 1 when every byte went.
int write_all(int fd, const void *data, size_t length) {
  const char *p = (const char *)data;
  while (length > 0) {
    ssize_t n = write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    p += n;
    length -= (size_t)n;
  }
  return 1;
}

// Copies the staged bytes into the stream. A reader that went away is a
// failed write, not the end of the process: SIGPIPE is held back on this
// thread while the copy runs, and one it raised is taken before it is let
// through again.
int copy_to_stream(int from, int to) {
  if (lseek(from, 0, SEEK_SET) != 0) return 0;
  sigset_t pipe_set, saved;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  int was_pending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &saved);
  int ok = 1;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = 0;
    if (n <= 0) break;
    if (!write_all(to, buf, (size_t)n)) {
      ok = 0;
      break;
    }
  }
  if (!ok && !was_pending) {
    struct timespec now = {0, 0};
    while (sigtimedwait(&pipe_set, NULL, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &saved, NULL);
  return ok;
}

}  // namespace

int kx_output_open(kx_output *out, const char *path) {
  memset(out, 0, sizeof *out);
  out->fd = -1;
  out->stream_fd = -1;
  if (!path || !*path) {
    set_why(out, "no path");
    return 0;
  }
  char *real = NULL;
  target_kind kind = classify(out, path, &real);
  if (kind == TARGET_REFUSED) return 0;
  if (kind == TARGET_FILE) {
    // Beside the file, under a hidden name, so that the rename stays on its
    // file system.
    char *dir = g_path_get_dirname(real);
    char *base = g_path_get_basename(real);
    char *name = g_strdup_printf(".%s.XXXXXX", base);
    out->stage = g_build_filename(dir, name, NULL);
    out->path = real;
    g_free(name);
    g_free(base);
    g_free(dir);
    out->fd = g_mkstemp(out->stage);
    if (out->fd < 0) {
      set_errno_why(out, errno);
      g_clear_pointer(&out->stage, g_free);
      return 0;
    }
    return 1;
  }
  // A device or a pipe is opened now and gets the bytes once they are
  // complete; they wait in a temporary file that has no name. A FIFO is
  // opened when a reader has it open: it is asked again for a bounded
  // time, so that a pipe nobody reads never holds the process for good.
  out->path = g_strdup(path);
  gint64 deadline = g_get_monotonic_time() + (gint64)KX_OUTPUT_READER_WAIT_MS * 1000;
  for (;;) {
    out->stream_fd = open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (out->stream_fd >= 0 || errno != ENXIO || g_get_monotonic_time() >= deadline) break;
    g_usleep(20 * 1000);
  }
  struct stat st;
  if (out->stream_fd < 0 || fstat(out->stream_fd, &st) != 0 || !is_stream(st.st_mode)) {
    if (out->stream_fd < 0 && errno == ENXIO)
      set_why(out, "no reader opened the pipe within " G_STRINGIFY(KX_OUTPUT_READER_WAIT_S)
                   " seconds");
    else if (out->stream_fd < 0)
      set_errno_why(out, errno);
    else
      set_why(out, "it changed while it was opened");
    return 0;
  }
  // The bytes go in blocking writes: a slow reader is waited for.
  int flags = fcntl(out->stream_fd, F_GETFL);
  if (flags < 0 || fcntl(out->stream_fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    set_errno_why(out, errno);
    return 0;
  }
  char *name = NULL;
  out->fd = g_file_open_tmp("kestrava-output-XXXXXX", &name, NULL);
  if (out->fd < 0) {
    set_why(out, "no temporary file could be made");
    g_free(name);
    return 0;
  }
  g_unlink(name);
  g_free(name);
  return 1;
}

int kx_output_write(kx_output *out, const void *data, size_t length) {
  if (!out || out->fd < 0 || out->failed) return 0;
  if (write_all(out->fd, data, length)) return 1;
  out->failed = 1;
  set_errno_why(out, errno ? errno : EIO);
  return 0;
}

int kx_output_restart(kx_output *out) {
  if (!out || out->fd < 0 || out->failed) return 0;
  return lseek(out->fd, 0, SEEK_SET) == 0 && ftruncate(out->fd, 0) == 0;
}

int kx_output_check(const char *path, char **why) {
  kx_output out;
  memset(&out, 0, sizeof out);
  char *real = NULL;
  int ok = path && *path;
  if (!ok) set_why(&out, "no path");
  if (ok && classify(&out, path, &real) == TARGET_REFUSED) ok = 0;
  if (ok && real) {
    // The staging file is made in the target's folder.
    char *dir = g_path_get_dirname(real);
    if (access(dir, W_OK | X_OK) != 0) {
      set_errno_why(&out, errno);
      ok = 0;
    }
    g_free(dir);
  }
  g_free(real);
  if (why) *why = ok ? NULL : g_strdup(out.why);
  g_free(out.why);
  return ok;
}

int kx_output_leads_elsewhere(const char *path) {
  struct stat st;
  return path && *path && lstat(path, &st) == 0 && (S_ISLNK(st.st_mode) || is_stream(st.st_mode));
}

int kx_output_close(kx_output *out, int ok, char **why) {
  if (!out) return 0;
  int done = 0;
  if (out->fd >= 0) {
    ok = ok && !out->failed;
    if (out->stage) {
      // A file that is replaced keeps its mode, and its owner and group
      // where the process may give them; a new file gets the mode of any
      // file the user creates, not mkstemp's 0600.
      struct stat old;
      if (stat(out->path, &old) == 0 && S_ISREG(old.st_mode)) {
        if (fchown(out->fd, old.st_uid, old.st_gid) != 0) {
          int ignored = fchown(out->fd, (uid_t)-1, old.st_gid);
          (void)ignored;
        }
        if (fchmod(out->fd, old.st_mode & 0777) != 0) ok = 0;
      } else {
        mode_t mask = umask(0);
        umask(mask);
        if (fchmod(out->fd, 0666 & ~mask) != 0) ok = 0;
      }
      if (close(out->fd) != 0) ok = 0;
      if (ok && g_rename(out->stage, out->path) == 0) done = 1;
      else if (ok) set_errno_why(out, errno);
      if (!done) g_unlink(out->stage);
    } else {
      // An unfinished output sends nothing: the reader of a pipe sees its
      // end without a byte.
      done = ok && copy_to_stream(out->fd, out->stream_fd);
      if (ok && !done) set_why(out, "the device or pipe took not every byte");
      close(out->fd);
    }
  }
  if (out->stream_fd >= 0) close(out->stream_fd);
  if (!done && !out->why) set_why(out, "the output was not complete");
  if (why) *why = done ? NULL : g_strdup(out->why);
  g_free(out->why);
  g_free(out->path);
  g_free(out->stage);
  memset(out, 0, sizeof *out);
  out->fd = -1;
  out->stream_fd = -1;
  return done;
}

int kx_output_write_file(const char *path, const void *data, size_t length, char **why) {
  kx_output out;
  int ok = kx_output_open(&out, path) && kx_output_write(&out, data, length);
  return kx_output_close(&out, ok, why);
}
