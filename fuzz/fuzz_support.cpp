// The fuzz targets' private home and their JavaScript text helpers.
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace {

std::string g_root;

void remove_tree(const char *path) {
  GDir *dir = g_dir_open(path, 0, NULL);
  if (dir) {
    const char *name;
    while ((name = g_dir_read_name(dir))) {
      char *child = g_build_filename(path, name, NULL);
      if (g_file_test(child, G_FILE_TEST_IS_DIR) && !g_file_test(child, G_FILE_TEST_IS_SYMLINK))
        remove_tree(child);
      else
        g_unlink(child);
      g_free(child);
    }
    g_dir_close(dir);
  }
  g_rmdir(path);
}

void remove_home(void) {
  if (!g_root.empty()) remove_tree(g_root.c_str());
}

}  // namespace

const std::string &kx_fuzz_home(void) {
  if (!g_root.empty()) return g_root;
  // In memory where the machine has it: the state files, caches and
  // databases the targets write are synced to disk on every write, which
  // would make most of a run's time waiting for the disk.
  char *dir = NULL;
  if (access("/dev/shm", W_OK | X_OK) == 0) {
    dir = g_strdup("/dev/shm/kx-fuzz-XXXXXX");
    if (!g_mkdtemp(dir)) g_clear_pointer(&dir, g_free);
  }
  if (!dir) dir = g_dir_make_tmp("kx-fuzz-XXXXXX", NULL);
  if (!dir) abort();
  g_root = dir;
  g_free(dir);
  atexit(remove_home);
  static const struct {
    const char *var, *leaf;
  } kFolders[] = {{"XDG_CONFIG_HOME", "config"},
                  {"XDG_DATA_HOME", "data"},
                  {"XDG_CACHE_HOME", "cache"},
                  {"XDG_RUNTIME_DIR", "runtime"},
                  {"HOME", "home"}};
  for (const auto &f : kFolders) {
    std::string path = g_root + "/" + f.leaf;
    g_mkdir_with_parents(path.c_str(), 0700);
    g_setenv(f.var, path.c_str(), TRUE);
  }
  for (const char *v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                        "ALL_PROXY", "KX_HTTP_PROXY", "KX_HTTPS_PROXY"})
    g_unsetenv(v);
  g_setenv("KX_ALLOW_ROOT", "1", TRUE);
  return g_root;
}

int kx_fuzz_write_file(const std::string &path, const void *data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  const char *p = (const char *)data;
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n <= 0) {
      close(fd);
      return 0;
    }
    p += n;
    size -= (size_t)n;
  }
  return close(fd) == 0;
}

std::string kx_fuzz_js_number(double d) {
  if (isnan(d)) return "NaN";
  if (isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  char buf[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_formatd(buf, sizeof buf, "%.17g", d);
  // A negative number in parentheses, so "x-(-1)" never reads as "x--1".
  return d < 0 || (d == 0 && signbit(d)) ? std::string("(") + buf + ")" : buf;
}

std::string kx_fuzz_js_string(const std::string &text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += (char)c;
    } else {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out + "\"";
}
