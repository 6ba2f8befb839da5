// Damage figures of the configuration file: a file saved with every key
// changed, then for each of 30 seeds and each kind of damage (3 random
// bytes, a cut, a NUL, a line made wrong) read again, saved and read once
// more. Per key: intact line and its value in force after both reads
// (good-as-good) or not (good-lost); damaged line and the default in force
// with the line named (damaged-reported) or without a word
// (damaged-silent); damaged line and a value in force that was never saved
// (damaged-answered-as-good).
//
//   bench_damage_config
//
// prints one line per kind of damage. The file lives in a private
// XDG_CONFIG_HOME, removed at the end.
#include <stdio.h>

#include <string>
#include <vector>

#include "core/kx_core.h"
#include "tests/core/config_files.h"
#include "tests/support/line_damage.h"

int main(void) {
  if (!kx_test_config_home_make()) {
    fprintf(stderr, "bench_damage_config: no private configuration folder\n");
    return 1;
  }
  for (const char *v : kx_test_config_env_vars) g_unsetenv(v);
  std::vector<std::string> saved = save_changed_file();
  if (saved.size() != G_N_ELEMENTS(cfg_fields)) {
    fprintf(stderr, "bench_damage_config: the file could not be saved\n");
    kx_test_remove_tree(g_config_home.c_str());
    return 1;
  }
  std::string pristine = read_conf();
  std::vector<size_t> starts, ends;
  {
    size_t at = pristine.find('\n') + 1;  // past the header
    for (size_t i = 0; i < G_N_ELEMENTS(cfg_fields); i++) {
      starts.push_back(at);
      at = pristine.find('\n', at) + 1;
      ends.push_back(at);
    }
  }
  const size_t keys = G_N_ELEMENTS(cfg_fields);
  for (const char *mode : {"bytes", "cut", "nul", "line"}) {
    int good = 0, lost = 0, reported = 0, silent = 0, wrong = 0;
    for (int seed = 1; seed <= 30; seed++) {
      GRand *rand = g_rand_new_with_seed((guint32)seed);
      std::string b = pristine;
      std::vector<int> damaged(keys, 0);
      if (!kx_damage_lines(mode, rand, 3, b, starts, ends, damaged)) {
        size_t i = (size_t)g_rand_int_range(rand, 0, (gint32)keys);
        // Half the time the "=" goes, else the key loses a letter.
        if (g_rand_boolean(rand)) b[b.find('=', starts[i])] = ' ';
        else b.erase(starts[i] + 1, 1);
        damaged[i] = 1;
      }
      g_rand_free(rand);
      write_conf_bytes(b);
      std::vector<std::string> warnings = init_with_warnings();
      std::vector<std::string> first;
      for (const kx_cfg_field &f : cfg_fields) first.push_back(value_of(f.key));
      kx_config_save(NULL);
      kx_config_shutdown();
      kx_config_init();
      for (size_t i = 0; i < keys; i++) {
        const kx_cfg_field *f = &cfg_fields[i];
        std::string def = f->kind == KX_CFG_STRING ? f->def_str : std::to_string(f->def_int);
        if (!damaged[i] || first[i] == saved[i]) {
          if (first[i] == saved[i] && value_of(f->key) == saved[i]) good++;
          else lost++;
        } else if (first[i] == def) {
          if (!warnings.empty()) reported++;
          else silent++;
        } else {
          wrong++;
        }
      }
      kx_config_shutdown();
    }
    printf("configuration, 30 seeds, %-5s: good-as-good %d, good-lost %d, damaged-reported %d, "
           "damaged-silent %d, damaged-answered-as-good %d\n",
           mode, good, lost, reported, silent, wrong);
  }
  kx_test_remove_tree(g_config_home.c_str());
  return 0;
}
