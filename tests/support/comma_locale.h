// For tests that check number parsing and printing ignore the locale:
// switches LC_NUMERIC to a locale whose decimal separator is a comma for the
// object's lifetime (or until end()), using an installed one or one compiled
// with localedef into a temporary directory. `ok` is 0 when no such locale
// can be had; the test then skips.
#pragma once

#include <glib.h>
#include <locale.h>

struct kx_comma_locale {
  int ok = 0;
  char *dir = NULL;

  kx_comma_locale() {
    const char *installed[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
    for (const char *name : installed) {
      if (setlocale(LC_NUMERIC, name)) {
        ok = 1;
        return;
      }
    }
    char *localedef = g_find_program_in_path("localedef");
    dir = localedef ? g_dir_make_tmp("kx-locale-XXXXXX", NULL) : NULL;
    if (dir) {
      char *target = g_build_filename(dir, "de_DE.UTF-8", NULL);
      const char *argv[] = {localedef, "-i", "de_DE", "-f", "UTF-8", target, NULL};
      g_spawn_sync(NULL, (char **)argv, NULL,
                   (GSpawnFlags)(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), NULL,
                   NULL, NULL, NULL, NULL, NULL);
      g_free(target);
      g_setenv("LOCPATH", dir, TRUE);
      ok = setlocale(LC_NUMERIC, "de_DE.UTF-8") != NULL;
    }
    g_free(localedef);
  }

  // Back to the C locale; the temporary locale folder is removed.
  void end() {
    setlocale(LC_NUMERIC, "C");
    if (dir) {
      g_unsetenv("LOCPATH");
      const char *rm[] = {"rm", "-rf", dir, NULL};
      g_spawn_sync(NULL, (char **)rm, NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, NULL, NULL, NULL, NULL);
      g_clear_pointer(&dir, g_free);
    }
  }

  ~kx_comma_locale() { end(); }
  kx_comma_locale(const kx_comma_locale &) = delete;
  kx_comma_locale &operator=(const kx_comma_locale &) = delete;
};
