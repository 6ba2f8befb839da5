// Damage figures of the bookmarks file: 40 bookmarks added one by one (so
// the browser wrote the file), then for each of 30 seeds and each kind of
// damage (3 random bytes, a cut, a NUL, a line made wrong) read again, one
// bookmark added (the next change writes the file) and read once more;
// the counts of tests/shell/profile_damage.h. Then the places the file may
// be: a symbolic link to it (does the link stay, and does its file get the
// change?) and a folder in its place (is that named?).
//
//   bench_damage_bookmarks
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

static std::string g_dir;

static std::vector<std::string> records(const kx_bookmarks *list) {
  std::vector<std::string> out;
  for (guint i = 0; i < kx_bookmarks_count(list); i++) {
    const kx_bookmark *b = kx_bookmarks_get(list, i);
    out.push_back(std::string(b->url) + "\t" + b->title);
  }
  return out;
}

int main(void) {
  char *dir = g_dir_make_tmp("kx-bench-bookmarks-XXXXXX", NULL);
  if (!dir) return 1;
  g_dir = dir;
  g_free(dir);
  std::string path = g_dir + "/bookmarks.txt";
  std::vector<std::string> written;
  {
    kx_bookmarks *list = kx_bookmarks_load_from(path.c_str(), NULL);
    for (int i = 0; i < 40; i++) {
      std::string url = "https://site" + std::to_string(i) + ".example/path/page-" +
                        std::to_string(i * 7) + ".html?q=" + std::to_string(i);
      std::string title = "Page number " + std::to_string(i) + " of the bench";
      kx_bookmarks_add(list, url.c_str(), title.c_str());
      written.push_back(url + "\t" + title);
    }
    kx_bookmarks_free(list);
  }
  std::string pristine = kx_damage_file_bytes(path);
  kx_profile_lines lines = kx_profile_lines_of(pristine);
  if (lines.starts.size() != written.size()) {
    fprintf(stderr, "bench_damage_bookmarks: the file was not written\n");
    kx_test_remove_tree(g_dir.c_str());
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
        // Half the time the TAB goes, else the URL loses its scheme's colon.
        if (g_rand_boolean(rand)) b[b.find('\t', lines.starts[i])] = ' ';
        else b.erase(b.find(':', lines.starts[i]), 1);
        damaged[i] = 1;
      }
      g_rand_free(rand);
      kx_test_remove_tree(g_dir.c_str());
      g_mkdir(g_dir.c_str(), 0700);
      g_file_set_contents(path.c_str(), b.data(), (gssize)b.size(), NULL);
      std::vector<std::string> read, again;
      int warned = 0;
      {
        kx_warning_log log;
        kx_bookmarks *list = kx_bookmarks_load_from(path.c_str(), NULL);
        read = records(list);
        kx_bookmarks_add(list, "https://added.example/", "Added");
        kx_bookmarks_free(list);
        warned = !log.lines.empty();
      }
      kx_bookmarks *list = kx_bookmarks_load_from(path.c_str(), NULL);
      again = records(list);
      kx_bookmarks_free(list);
      total.add(kx_count_damage(written, damaged, read, again, warned));
    }
    printf("bookmarks, 30 seeds, %-5s: good-as-good %d, good-lost %d, damaged-reported %d, "
           "damaged-silent %d, damaged-answered-as-good %d\n",
           mode, total.good, total.lost, total.reported, total.silent, total.wrong);
  }

  // A symbolic link in the file's place, to a file elsewhere.
  kx_test_remove_tree(g_dir.c_str());
  g_mkdir(g_dir.c_str(), 0700);
  std::string real = g_dir + "/elsewhere.txt";
  g_file_set_contents(real.c_str(), pristine.data(), (gssize)pristine.size(), NULL);
  symlink(real.c_str(), path.c_str());
  {
    kx_bookmarks *list = kx_bookmarks_load_from(path.c_str(), NULL);
    kx_bookmarks_add(list, "https://added.example/", "Added");
    kx_bookmarks_free(list);
  }
  struct stat st;
  int link_kept = lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  int target_current = kx_damage_file_bytes(real).find("https://added.example/") != std::string::npos;
  printf("bookmarks, link to the file: link kept %s, its file gets the change %s\n",
         link_kept ? "yes" : "no", target_current ? "yes" : "no");

  // A folder in the file's place: read, then a change saved.
  kx_test_remove_tree(g_dir.c_str());
  g_mkdir(g_dir.c_str(), 0700);
  g_mkdir(path.c_str(), 0700);
  int read_named = 0, write_named = 0;
  {
    kx_warning_log log;
    kx_bookmarks *list = kx_bookmarks_load_from(path.c_str(), NULL);
    read_named = !log.lines.empty();
    size_t before = log.lines.size();
    kx_bookmarks_add(list, "https://added.example/", "Added");
    write_named = log.lines.size() > before;
    kx_bookmarks_free(list);
  }
  printf("bookmarks, folder in its place: read named %s, failed write named %s\n",
         read_named ? "yes" : "no", write_named ? "yes" : "no");
  kx_test_remove_tree(g_dir.c_str());
  return 0;
}
