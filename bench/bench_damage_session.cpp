// Damage figures of the crash-recovery session file: 30 addresses written
// as the window writes its session, then for each of 30 seeds and each
// kind of damage (3 random bytes, a cut, a NUL, a line made wrong) read as
// a restore reads it, written again as the next session write does and
// read once more; the counts of tests/shell/profile_damage.h. Then the
// places the file may be: a symbolic link to it (does the link stay, and
// does its file get the write?) and a folder in its place (are the read and
// the failed writes named, and how often?).
//
//   bench_damage_session
//
// prints one line per kind of damage and one per place. The files live in
// a private folder, removed at the end.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "shell/shell_internal.h"
#include "tests/shell/profile_damage.h"
#include "tests/support/line_damage.h"

static std::vector<std::string> read_session(const std::string &path) {
  std::vector<std::string> out;
  int cut = 0;
  GPtrArray *urls = kx_session_read(path.c_str(), &cut, NULL);
  for (guint i = 0; urls && i < urls->len; i++) out.push_back((const char *)urls->pdata[i]);
  if (urls) g_ptr_array_free(urls, TRUE);
  return out;
}

static std::string text_of(const std::vector<std::string> &urls) {
  std::string text;
  for (const std::string &u : urls) text += u + "\n";
  return text;
}

int main(void) {
  char *made = g_dir_make_tmp("kx-bench-session-XXXXXX", NULL);
  if (!made) return 1;
  std::string dir = made;
  g_free(made);
  std::string path = dir + "/kestrava-watchdog-bench.session";
  std::vector<std::string> written;
  for (int i = 0; i < 30; i++)
    written.push_back((i % 3 == 2 ? "file:///home/user/doc-" : i % 3 ? "http://host" : "https://site") +
                      std::to_string(i) + (i % 3 == 2 ? ".html" : ".example/a/b?page=" + std::to_string(i)));
  kx_session_write_file(path.c_str(), text_of(written).c_str());
  std::string pristine = kx_damage_file_bytes(path);
  kx_profile_lines lines = kx_profile_lines_of(pristine);
  if (lines.starts.size() != written.size()) {
    fprintf(stderr, "bench_damage_session: the file was not written\n");
    kx_test_remove_tree(dir.c_str());
    return 1;
  }
  for (const char *mode : {"bytes", "cut", "nul", "line"}) {
    kx_damage_counts total;
    for (int seed = 1; seed <= 30; seed++) {
      GRand *rand = g_rand_new_with_seed((guint32)seed);
      std::string b = pristine;
      std::vector<int> damaged(written.size(), 0);
      if (!kx_damage_lines(mode, rand, 3, b, lines.starts, lines.ends, damaged)) {
        size_t i = (size_t)g_rand_int_range(rand, 0, (gint32)written.size());
        // Half the time the scheme's colon goes, else a blank comes in.
        if (g_rand_boolean(rand)) b.erase(b.find(':', lines.starts[i]), 1);
        else b[lines.starts[i] + 12] = ' ';
        damaged[i] = 1;
      }
      g_rand_free(rand);
      g_file_set_contents(path.c_str(), b.data(), (gssize)b.size(), NULL);
      std::vector<std::string> read;
      int warned = 0;
      {
        kx_warning_log log;
        read = read_session(path);
        warned = !log.lines.empty();
      }
      kx_session_write_file(path.c_str(), text_of(read).c_str());
      std::vector<std::string> again = read_session(path);
      total.add(kx_count_damage(written, damaged, read, again, warned));
    }
    printf("session, 30 seeds, %-5s: good-as-good %d, good-lost %d, damaged-reported %d, "
           "damaged-silent %d, damaged-answered-as-good %d\n",
           mode, total.good, total.lost, total.reported, total.silent, total.wrong);
  }

  // A symbolic link in the file's place, to a file elsewhere.
  kx_test_remove_tree(dir.c_str());
  g_mkdir(dir.c_str(), 0700);
  std::string real = dir + "/elsewhere.session";
  g_file_set_contents(real.c_str(), "", 0, NULL);
  symlink(real.c_str(), path.c_str());
  kx_session_write_file(path.c_str(), pristine.c_str());
  struct stat st;
  int link_kept = lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  int target_current = kx_damage_file_bytes(real) == pristine;
  printf("session, link to the file: link kept %s, its file gets the write %s\n",
         link_kept ? "yes" : "no", target_current ? "yes" : "no");

  // A folder in the file's place: a restore's read, then ten writes.
  kx_test_remove_tree(dir.c_str());
  g_mkdir(dir.c_str(), 0700);
  g_mkdir(path.c_str(), 0700);
  int read_named = 0;
  size_t write_named = 0;
  {
    kx_warning_log log;
    read_session(path);
    read_named = !log.lines.empty();
    size_t before = log.lines.size();
    for (int i = 0; i < 10; i++) kx_session_write_file(path.c_str(), pristine.c_str());
    write_named = log.lines.size() - before;
  }
  printf("session, folder in its place: read named %s, 10 failed writes named %zu time%s\n",
         read_named ? "yes" : "no", write_named, write_named == 1 ? "" : "s");
  kx_test_remove_tree(dir.c_str());
  return 0;
}
