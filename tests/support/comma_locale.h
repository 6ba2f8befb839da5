// For tests that check number parsing and printing ignore the locale:
// switches LC_NUMERIC to an installed locale whose decimal separator is a
// comma for the object's lifetime (or until end()). scripts/setup installs
// de_DE.UTF-8, so `ok` is 0 only on a machine that was not set up; tests
// then skip with a message that says so (KX_NEED_COMMA_LOCALE), so that
// the run shows what was not checked.
#pragma once

#include <gtest/gtest.h>
#include <locale.h>
#include <string.h>

#define KX_COMMA_LOCALE_MISSING "no locale with a decimal comma: run scripts/setup (it installs de_DE.UTF-8)"

// Skips the calling test, with the reason, when `comma` (a kx_comma_locale)
// found no such locale.
#define KX_NEED_COMMA_LOCALE(comma) \
  if (!(comma).ok) GTEST_SKIP() << KX_COMMA_LOCALE_MISSING

struct kx_comma_locale {
  int ok = 0;

  kx_comma_locale() {
    const char *installed[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
    for (const char *name : installed) {
      if (setlocale(LC_NUMERIC, name) && strcmp(localeconv()->decimal_point, ",") == 0) {
        ok = 1;
        return;
      }
      setlocale(LC_NUMERIC, "C");
    }
  }

  // Back to the C locale.
  void end() { setlocale(LC_NUMERIC, "C"); }

  ~kx_comma_locale() { end(); }
  kx_comma_locale(const kx_comma_locale &) = delete;
  kx_comma_locale &operator=(const kx_comma_locale &) = delete;
};
